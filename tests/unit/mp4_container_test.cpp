// The box reader and the verdicts against hand-made files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "json/read.h"
#include "mp4/container.h"

namespace {

using namespace cvt::mp4;

std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}
std::string be64(std::uint64_t v) {
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

std::string box(std::string_view kind, const std::string& body) {
    return be32(static_cast<std::uint32_t>(8 + body.size())) + std::string(kind) + body;
}
std::string box64(std::string_view kind, const std::string& body) {
    return be32(1) + std::string(kind) + be64(16 + body.size()) + body;
}
std::string mvhd(int version, std::uint32_t timescale, std::uint64_t duration) {
    std::string b(1, static_cast<char>(version));
    b += std::string(3, '\0');
    if (version == 1) {
        b += be64(0) + be64(0) + be32(timescale) + be64(duration);
    } else {
        b += be32(0) + be32(0) + be32(timescale) + be32(static_cast<std::uint32_t>(duration));
    }
    b += std::string(80, '\0');  // rate, volume, matrix, next track id
    return box("mvhd", b);
}
std::string ftyp() { return box("ftyp", "isom" + be32(512) + "isomiso2mp41"); }
std::string moov(const std::string& children) { return box("moov", children); }
std::string mvex() { return box("mvex", box("trex", std::string(24, '\0'))); }

Mp4Wrapper inspect(const std::string& bytes) {
    MemorySource f(bytes);
    return inspect_wrapper(f, bytes.size());
}
Mp4Check check_bytes(const std::string& bytes, const char* name = "v.mp4") {
    MemorySource f(bytes);
    return check(f, bytes.size(), name);
}

TEST(ReadBoxes, ListsBoxesWithTheirHeaders) {
    const std::string bytes = ftyp() + box64("mdat", std::string(40, 'x')) + box("free", "");
    MemorySource f(bytes);
    const auto boxes = read_boxes(f, 0, bytes.size());
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0].is("ftyp"));
    EXPECT_EQ(boxes[1].offset, ftyp().size());
    EXPECT_EQ(boxes[1].size, 56u);
    EXPECT_EQ(boxes[1].header, 16u);
    EXPECT_TRUE(boxes[2].is("free"));
    EXPECT_EQ(boxes[2].size, 8u);
}

TEST(ReadBoxes, StopsAtSixtyFourBoxesAndAtImpossibleSizes) {
    std::string many;
    for (int i = 0; i < 70; ++i) many += box("free", "");
    MemorySource f(many);
    EXPECT_EQ(read_boxes(f, 0, many.size()).size(), 64u);

    struct Case {
        const char* what;
        std::string bytes;
        std::size_t listed;
    };
    const Case cases[] = {
        {"size 0 ends the list", box("free", "") + be32(0) + "mdat" + std::string(8, 'x'), 1},
        {"size below 8 ends the list", box("free", "") + be32(7) + "free" + box("moov", ""), 1},
        {"64-bit size below 8", be32(1) + "mdat" + be64(4) + box("moov", ""), 0},
        {"a box running past the end is listed", box("free", "") + be32(4000) + "moov" + "abcd", 2},
        {"fewer than 8 bytes left", box("free", "") + "moo", 1},
        {"64-bit header cut short", box("free", "") + be32(1) + "mdat" + "abc", 1},
        {"huge 64-bit size does not wrap",
         be32(1) + "mdat" + be64(std::numeric_limits<std::uint64_t>::max()) + box("moov", ""), 1},
    };
    for (const auto& c : cases) {
        MemorySource m(c.bytes);
        EXPECT_EQ(read_boxes(m, 0, c.bytes.size()).size(), c.listed) << c.what;
    }
}

TEST(InspectWrapper, FindsTheHeaderAndItsDuration) {
    struct Case {
        const char* what;
        std::string bytes;
        Mp4Wrapper expected;
        bool playable;
    };
    std::string free63;
    for (int i = 0; i < 63; ++i) free63 += box("free", "");
    const Case cases[] = {
        {"plain, moov at the end", ftyp() + box("mdat", "xxxx") + moov(mvhd(0, 1000, 5000)), {5000, false, true}, true},
        {"moov after a 64-bit mdat",
         ftyp() + box64("mdat", std::string(100, 'x')) + moov(mvhd(0, 600, 1200)),
         {2000, false, true},
         true},
        {"fragmented, duration 0", ftyp() + moov(mvhd(0, 1000, 0) + mvex()) + box("moof", ""), {0, true, true}, false},
        {"fragmented, duration declared", ftyp() + moov(mvhd(0, 1000, 7000) + mvex()), {7000, true, true}, true},
        {"unfragmented, duration 0", ftyp() + moov(mvhd(0, 1000, 0)), {0, false, true}, true},
        {"mvex before mvhd", ftyp() + moov(mvex() + mvhd(0, 1000, 0)), {0, true, true}, false},
        {"version 1 mvhd", ftyp() + moov(mvhd(1, 90000, 900000)), {10000, false, true}, true},
        {"zero time scale", ftyp() + moov(mvhd(1, 0, 900000)), {0, false, true}, true},
        {"zero time scale, fragmented", ftyp() + moov(mvhd(0, 0, 5000) + mvex()), {0, true, true}, false},
        {"duration overflow held",
         ftyp() + moov(mvhd(1, 1, std::numeric_limits<std::uint64_t>::max())),
         {std::numeric_limits<std::uint64_t>::max(), false, true},
         true},
        {"moov without mvhd", ftyp() + moov(box("trak", "")), {0, false, true}, true},
        {"mvhd cut short", ftyp() + moov(box("mvhd", std::string(6, '\0'))), {0, false, true}, true},
        {"no moov", ftyp() + box("mdat", "xxxx"), {0, false, false}, false},
        {"empty file", "", {0, false, false}, false},
        {"moov as the 64th box", free63 + moov(mvhd(0, 1000, 1000)), {1000, false, true}, true},
        {"moov after 64 boxes", free63 + box("free", "") + moov(mvhd(0, 1000, 1000)), {0, false, false}, false},
        {"moov with a 64-bit size", ftyp() + box64("moov", mvhd(0, 1000, 3000) + mvex()), {3000, true, true}, true},
        {"mvex only past moov's own end is not counted",
         ftyp() + moov(mvhd(0, 1000, 0)) + mvex(),
         {0, false, true},
         true},
    };
    for (const auto& c : cases) {
        const auto e = inspect(c.bytes);
        EXPECT_EQ(e, c.expected) << c.what;
        EXPECT_EQ(playable(e), c.playable) << c.what;
    }
}

// A download judges its first bytes alone: the ftyp box's header, however
// its size is written, and never a kind read at a fixed place by hand.
TEST(StartsWithFileType, FromTheFirstBytesAlone) {
    const struct {
        std::string head;
        bool mp4;
    } cases[] = {
        {ftyp().substr(0, kFileTypeBytes), true},
        {box64("ftyp", "isom" + be32(512)).substr(0, kFileTypeBytes), true},
        {ftyp().substr(0, 8), true},
        {box("moov", std::string(8, '\0')), false},
        {be32(4) + "ftyp" + std::string(8, '\0'), false},  // a size that cannot hold its own header
        {be32(0) + "ftyp" + std::string(8, '\0'), false},
        {"<!DOCTYPE html><html>", false},
        {"\x1A\x45\xDF\xA3" + std::string(12, '\x42'), false},
        {"\0\0\0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        MemorySource f(c.head);
        EXPECT_EQ(starts_with_file_type(f, c.head.size()), c.mp4) << ::testing::PrintToString(c.head);
    }
}

TEST(Check, VerdictsTextsAndContainers) {
    const auto good = check_bytes(ftyp() + moov(mvhd(0, 1000, 1000)));
    EXPECT_TRUE(good.playable);
    EXPECT_EQ(good.reason, "");

    const auto no_header = check_bytes(ftyp() + box("mdat", "xxxx"));
    EXPECT_FALSE(no_header.playable);
    EXPECT_EQ(no_header.reason, "No se encuentra la cabecera del vídeo. Puede que la descarga quedara a medias.");

    const auto fragmented = check_bytes(ftyp() + moov(mvhd(0, 1000, 0) + mvex()));
    EXPECT_FALSE(fragmented.playable);
    EXPECT_EQ(fragmented.reason,
              "Este vídeo se descargó en fragmentos y su cabecera dice que dura cero, así que el reproductor no lo "
              "abre. Hay que rehacer el envoltorio; no se recodifica nada y no se pierde calidad.");

    // Matroska/WebM: not an MP4, so not judged by MP4 boxes.
    const std::string ebml = "\x1A\x45\xDF\xA3" + std::string(60, '\x42');
    for (const char* name : {"v.mkv", "v.webm", "v"}) {
        const auto r = check_bytes(ebml, name);
        EXPECT_TRUE(r.playable) << name;
        EXPECT_EQ(r.reason, "") << name;
        EXPECT_EQ(r.bytes, ebml.size()) << name;
    }
    // An MP4 name or an ftyp first box means the MP4 rules apply.
    EXPECT_FALSE(check_bytes(ebml, "v.MP4").playable);
    EXPECT_FALSE(check_bytes(ebml, "v.mov").playable);
    EXPECT_FALSE(check_bytes(ftyp() + box("mdat", ""), "v.mkv").playable);
    EXPECT_FALSE(check_bytes(ftyp() + box("mdat", ""), "sin-extension").playable);
    EXPECT_FALSE(check_bytes("", "v.mp4").playable);
}

TEST(IsWhole, EveryBoxEndsInsideTheFileAndTheFileHoldsHeaderAndData) {
    const std::string head = ftyp() + moov(mvhd(0, 1000, 1000));
    const std::string data = box("mdat", std::string(100, 'x'));
    std::string fragments;
    for (int i = 0; i < 100; ++i) fragments += box("moof", std::string(16, 'm')) + box("mdat", std::string(32, 'd'));
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
    };
    const Case cases[] = {
        {"header first", head + data, true},
        {"header last", ftyp() + data + head.substr(ftyp().size()), true},
        {"64-bit data box", head + box64("mdat", std::string(40, 'x')), true},
        {"more than 64 boxes, as a fragmented recording has", head + fragments, true},
        {"a last box of size 0 runs to the end", head + be32(0) + "mdat" + std::string(30, 'x'), true},
        {"data cut short, header at the front", (head + data).substr(0, head.size() + data.size() - 50), false},
        {"header cut short", (ftyp() + data + moov(mvhd(0, 1000, 1000))).substr(0, ftyp().size() + data.size() + 20),
         false},
        {"64-bit size past the end", head + be32(1) + "mdat" + be64(1000) + std::string(40, 'x'), false},
        {"a partial box header after the last box", head + data + std::string(3, '\0'), false},
        {"a size smaller than its header", head + data + be32(4) + "free", false},
        {"no header", ftyp() + data, false},
        {"no data", head, false},
        {"empty", "", false},
        {"not boxes at all", std::string(64, '\x1A'), false},
    };
    for (const auto& c : cases) {
        MemorySource f(c.bytes);
        EXPECT_EQ(is_whole(f, c.bytes.size()), c.whole) << c.what;
    }
    // The cut file still opens: being whole is a download's test, not the player's.
    const std::string cut = (head + data).substr(0, head.size() + data.size() - 50);
    EXPECT_TRUE(check_bytes(cut).playable);
    EXPECT_FALSE(is_whole(std::filesystem::path("/nonexistent/v.mp4")));
}

TEST(Check, SpaceAndTimeOfARepair) {
    EXPECT_EQ(bytes_needed(16'521'581'166ull), 33'043'162'332ull);
    EXPECT_EQ(repair_seconds(33'043'162'332ull), 393u);
    EXPECT_EQ(repair_seconds(bytes_needed(56'082'821ull)), 1u);
    EXPECT_EQ(repair_seconds(0), 1u);
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(bytes_needed(max / 2 + 1), max);

    const auto r = unreadable_check();
    EXPECT_FALSE(r.playable);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(cvt::json::to_json(r),
              R"({"reproducible":false,"motivo":"No se encuentra la cabecera del vídeo. Puede que la descarga )"
              R"(quedara a medias.","bytes":0,"bytes_necesarios":0,"segundos":1})");
}

TEST(OpeningWaitTime, SeventySecondsAnHourFromTwoHours) {
    struct Case {
        std::uint64_t ms;
        OpeningWait expected;
    };
    const Case cases[] = {
        {17'266'081, {true, 336}}, {7'199'999, {false, 0}}, {90'000, {false, 0}},
        {7'200'000, {true, 140}},  {0, {false, 0}},         {7'200'001, {true, 141}},
    };
    for (const auto& c : cases) EXPECT_EQ(opening_wait(c.ms), c.expected) << c.ms;
    EXPECT_EQ(cvt::json::to_json(opening_wait(17'266'081)), R"({"avisar":true,"segundos":336})");
}

TEST(Rewrap, ProgressLines) {
    struct Case {
        const char* line;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"total_size=1048576", 1048576},
        {"total_size= +42 ", 42},
        {"total_size=N/A", std::nullopt},
        {"total_size=", std::nullopt},
        {"total_size=-1", std::nullopt},
        {"total_size=12a", std::nullopt},
        {"total_size=18446744073709551616", std::nullopt},
        {"out_time_ms=5", std::nullopt},
        {" total_size=5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(total_size_of_line(c.line), c.bytes) << c.line;

    EXPECT_DOUBLE_EQ(repair_percent(1048576, 2097152), 50.0);
    EXPECT_DOUBLE_EQ(repair_percent(5000, 2000), 99.0);
    EXPECT_DOUBLE_EQ(repair_percent(5, 0), 0.0);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vod/segments.h"

namespace cvt::vod {
namespace {

TEST(VodSegments, APlaylistGivesEachSegmentItsAddressTimeAndInitSection) {
    const std::string text =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2.000000,\nseg000.ts\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:3.5,\r\n/seg/9/seg001.ts\r\n#EXT-X-DISCONTINUITY\n"
        "#EXTINF:1.25\nhttps://cdn.example/x/seg002.ts\n#EXT-X-ENDLIST\n";
    // The address after a redirect, with a query of its own.
    auto pl = read_media_playlist(text, "http://127.0.0.1:8080/variant/9/index.m3u8?token=a/b");
    ASSERT_TRUE(pl) << pl.error();
    ASSERT_EQ(pl->segments.size(), 3u);
    EXPECT_EQ(pl->segments[0].url, "http://127.0.0.1:8080/variant/9/seg000.ts");
    EXPECT_EQ(pl->segments[1].url, "http://127.0.0.1:8080/seg/9/seg001.ts");
    EXPECT_EQ(pl->segments[2].url, "https://cdn.example/x/seg002.ts");
    EXPECT_EQ(pl->segments[1].span, (BroadcastSpan{2000, 5500}));
    EXPECT_EQ(pl->end_ms(), 6750u);
    EXPECT_EQ(pl->init_sections, std::vector<std::string>{"http://127.0.0.1:8080/variant/9/init.mp4"});
    EXPECT_EQ(pl->segments[0].init, kNoInitSection);
    EXPECT_EQ(pl->segments[1].init, 0u);
    EXPECT_EQ(pl->segments[2].init, 0u);
    // Only the segment after the discontinuity need not go on from the one before it.
    EXPECT_FALSE(pl->segments[1].discontinuity);
    EXPECT_TRUE(pl->segments[2].discontinuity);

    struct Case {
        const char* text;
        std::string_view refusal;
    } bad[] = {
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", kUnreadablePlaylistText},
        {"#EXTM3U\nseg000.ts\n", kUnreadablePlaylistText},
        {"#EXTM3U\n", kUnreadablePlaylistText},
        {"#EXTINF:2,\nseg000.ts\n", kUnreadablePlaylistText},
        {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:2,\nseg000.ts\n", kEncryptedPlaylistText},
        {"#EXTM3U\n#EXT-X-KEY:URI=\"k\",METHOD=SAMPLE-AES\n#EXTINF:2,\nseg000.ts\n", kEncryptedPlaylistText},
        {"#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n", kByteRangePlaylistText},
        {"#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"700@0\"\n#EXTINF:2,\ns.m4s\n", kByteRangePlaylistText},
    };
    for (const auto& c : bad) {
        auto r = read_media_playlist(c.text, "http://h/p.m3u8");
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.refusal) << c.text;
    }
}

// A 60 s broadcast of thirty 2 s segments, as the loopback service lists it.
MediaPlaylist broadcast() {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 30; ++i) text += "#EXTINF:2.000000,\n/seg/1/seg" + std::to_string(i) + ".ts\n";
    return *read_media_playlist(text, "http://127.0.0.1:1/variant/1/index.m3u8");
}

TEST(VodSegments, WhatArrivedDecidesWhatIsKept) {
    const MediaPlaylist pl = broadcast();
    struct Case {
        const char* what;
        VodRange fetched;
        std::uint64_t from, to;
        std::vector<int> lost;  // segment indexes
        bool refused;
        BroadcastSpan lost_span;
        VodRange kept;
    } cases[] = {
        {"all arrived", {0, 50000}, 15000, 30000, {}, false, {}, {0, 50000}},
        {"the fetched span's first segment, from mid-broadcast",
         {4000, 52000},
         24000,
         36000,
         {2},
         false,
         {},
         {6000, 50000}},
        {"its first two", {4000, 52000}, 24000, 36000, {2, 3}, false, {}, {8000, 48000}},
        {"holes in both margins", {10000, 46000}, 30000, 36000, {6, 27}, false, {}, {14000, 40000}},
        {"a hole further out in a margin drops all beyond it",
         {10000, 46000},
         30000,
         36000,
         {8},
         false,
         {},
         {18000, 38000}},
        {"a segment of the asked part", {0, 50000}, 15000, 30000, {10}, true, {20000, 22000}, {}},
        {"two of them: the part between is named", {0, 50000}, 15000, 30000, {8, 12}, true, {16000, 26000}, {}},
        // The asked part's edges fall inside segments: those segments are its own.
        {"an edge segment", {0, 50000}, 15000, 30000, {7}, true, {14000, 16000}, {}},
        {"a broadcast that ends before the fetched span", {30000, 45000}, 50000, 70000, {}, false, {}, {30000, 30000}},
    };
    for (const auto& c : cases) {
        const auto s = stretch_segments(pl, c.fetched, c.from, c.to);
        std::vector<bool> arrived(pl.segments.size(), true);
        for (int i : c.lost) arrived[static_cast<std::size_t>(i)] = false;
        const auto v = judge_stretch(pl, s, arrived);
        EXPECT_EQ(v.refused, c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(v.lost, c.lost_span) << c.what;
            continue;
        }
        EXPECT_EQ(v.kept, c.kept) << c.what;
        EXPECT_EQ(pl.segments[v.first].span.from_ms, c.kept.origin_ms) << c.what;
    }
    // A span past the playlist holds nothing to fetch.
    const auto none = stretch_segments(pl, {70000, 10000}, 80000, 85000);
    EXPECT_EQ(none.first, none.end);
}

TEST(VodSegments, RelativeAddressesResolve) {
    struct Case {
        const char* base;
        const char* ref;
        const char* url;
    } cases[] = {
        {"https://a.example/v/1/index.m3u8?sig=x", "s.ts", "https://a.example/v/1/s.ts"},
        {"https://a.example/v/1/index.m3u8", "../s.ts", "https://a.example/v/1/../s.ts"},
        {"https://a.example/v/1/index.m3u8", "/s.ts", "https://a.example/s.ts"},
        {"https://a.example/v/1/index.m3u8", "//b.example/s.ts", "https://b.example/s.ts"},
        {"https://a.example", "s.ts", "https://a.example/s.ts"},
        {"https://a.example/v/", "http://c.example/s.ts?x=1", "http://c.example/s.ts?x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url(c.base, c.ref), c.url) << c.base << " " << c.ref;
}

TEST(VodSegments, OnlyHttpsOrThePlaylistsOwnPlaceIsFetched) {
    const char* playlist = "http://127.0.0.1:8080/variant/9/index.m3u8?token=a";
    struct Case {
        const char* address;
        bool fetched;
    } cases[] = {
        {"http://127.0.0.1:8080/seg/9/seg000.ts", true},
        {"HTTP://127.0.0.1:08080/seg/9/seg000.ts", true},
        {"https://cdn.example/seg000.ts", true},
        {"https://127.0.0.1:9/seg000.ts", true},
        // Plain http anywhere else: another port, host or spelling of it.
        {"http://127.0.0.1:8081/seg/9/seg000.ts", false},
        {"http://127.0.0.1/seg/9/seg000.ts", false},
        {"http://127.0.0.2:8080/seg000.ts", false},
        {"http://localhost:8080/seg000.ts", false},
        {"http://cdn.example:8080/seg000.ts", false},
        {"http://127.0.0.1:8080@cdn.example/seg000.ts", false},
        {"http://127.0.0.1:80800/seg000.ts", false},
        // Nothing but http and https.
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1:8080/seg000.ts", false},
        {"gopher://127.0.0.1:8080/seg000.ts", false},
        {"seg000.ts", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fetches_from(c.address, playlist), c.fetched) << c.address;
    // The scheme's own port, written or not, is one place.
    EXPECT_TRUE(fetches_from("http://h:80/s.ts", "http://h/p.m3u8"));
    EXPECT_TRUE(fetches_from("http://[::1]:8080/s.ts", "http://[::1]:8080/p.m3u8"));
    EXPECT_FALSE(fetches_from("http://[::1]:8081/s.ts", "http://[::1]:8080/p.m3u8"));
    // A playlist read over https lets no plain http through.
    EXPECT_FALSE(fetches_from("http://cdn.example/s.ts", "https://cdn.example/p.m3u8"));

    // A stretch is refused for any address it would fetch, an init
    // section's included, and for none it would not.
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 10; ++i) text += "#EXTINF:2,\n/seg/" + std::to_string(i) + ".ts\n";
    text +=
        "#EXT-X-MAP:URI=\"file:///init.mp4\"\n#EXTINF:2,\ns10.m4s\n#EXT-X-MAP:URI=\"i2.mp4\"\n#EXTINF:2,\nhttp://"
        "127.0.0.1:1/s11.ts\n";
    const auto pl = read_media_playlist(text, playlist).value();
    EXPECT_TRUE(fetches_all_of(pl, stretch_segments(pl, {0, 20000}, 5000, 10000), playlist));
    EXPECT_FALSE(fetches_all_of(pl, stretch_segments(pl, {0, 22000}, 5000, 10000), playlist));
    EXPECT_FALSE(fetches_all_of(pl, stretch_segments(pl, {22000, 2000}, 22000, 24000), playlist));
}

TEST(VodSegments, ASegmentIsWholeByItsOwnFraming) {
    auto ts = [](std::size_t packets) {
        std::string b(packets * 188, 'x');
        for (std::size_t i = 0; i < packets; ++i) b[i * 188] = '\x47';
        return b;
    };
    auto box = [](std::string_view kind, std::uint32_t size) {
        std::string b(std::max<std::uint32_t>(size, 8), '\0');
        b[0] = static_cast<char>(size >> 24);
        b[1] = static_cast<char>(size >> 16);
        b[2] = static_cast<char>(size >> 8);
        b[3] = static_cast<char>(size);
        b.replace(4, 4, kind);
        return b;
    };
    std::string last_not_synced = ts(3);
    last_not_synced[376] = 'x';
    std::string middle_not_synced = ts(40);
    middle_not_synced[20 * 188] = 'x';
    const std::string page = "<!DOCTYPE html><html><body>Servicio no disponible</body></html>";
    const std::string fragment = box("styp", 24) + box("moof", 100) + box("mdat", 5000);
    const std::string init = box("ftyp", 24) + box("moov", 700);
    // A body that starts like a box and runs to its end, but is no box.
    const std::string text_sized = box("ab<>", 40);
    constexpr auto TS = SegmentFraming::transport_stream;
    constexpr auto ISO = SegmentFraming::iso_boxes;
    struct Case {
        const char* what;
        std::string body;
        bool whole_ts, whole_iso;
    } cases[] = {
        {"transport stream", ts(40), true, false},
        {"transport stream short of its last packet's end", ts(40).substr(0, 40 * 188 - 112), false, false},
        {"its last packet without its sync byte", last_not_synced, false, false},
        {"a packet in the middle without its sync byte", middle_not_synced, false, false},
        {"empty", "", false, false},
        {"fragment boxes to the last byte", fragment, false, true},
        {"its media data cut short", (box("moof", 100) + box("mdat", 5000)).substr(0, 3000), false, false},
        {"a last box to the end", box("moof", 100) + box("mdat", 0) + std::string(50, 'm'), false, true},
        {"bytes after the last box", box("moof", 100) + std::string(5, 'm'), false, false},
        {"a web page", page, false, false},
        {"a text", "Too Many Requests\n", false, false},
        {"a length that fits, a kind that is none", text_sized, false, false},
        {"garbage after a sync byte", "\x47" + std::string(188 * 4 - 1, 'z'), false, false},
    };
    for (const auto& c : cases) {
        mp4::MemorySource f(c.body);
        EXPECT_EQ(segment_is_whole(f, c.body.size(), TS), c.whole_ts) << c.what;
        EXPECT_EQ(segment_is_whole(f, c.body.size(), ISO), c.whole_iso) << c.what;
    }
    // An init section tells the framing its segments are judged in.
    const std::pair<std::string, std::optional<SegmentFraming>> inits[] = {
        {init, ISO}, {ts(2), TS}, {page, std::nullopt}, {"", std::nullopt}, {init.substr(0, 100), std::nullopt}};
    for (const auto& [body, framing] : inits) {
        mp4::MemorySource f(body);
        EXPECT_EQ(init_section_framing(f, body.size()), framing) << body.size();
    }
}

// The lengths the answers announced, from curl's dump of their heads: the
// successful ones only, a redirect's, an error's and a compressed one's
// left out, one still arriving counted once its length is in.
TEST(VodSegments, AnswersAnnounceTheirLengths) {
    const std::string dump =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1000\r\n\r\n"
        "HTTP/1.1 302 Found\r\nLocation: https://cdn.example/s1.ts\r\ncontent-length: 0\r\n\r\n"
        "HTTP/2 200\r\ncontent-length: 2048\r\n\r\n"
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 700\r\nContent-Encoding: gzip\r\n\r\n"
        "HTTP/1.1 200 OK\r\ncontent-encoding: IDENTITY\r\nContent-Length: 40\r\n\r\n"
        "HTTP/1.1 206 Partial Content\r\nCONTENT-LENGTH:  30 \r\n";
    EXPECT_EQ(announced_lengths(dump), (std::vector<std::uint64_t>{1000, 2048, 40, 30}));
    EXPECT_TRUE(announced_lengths("").empty());
    EXPECT_TRUE(announced_lengths("HTTP/1.1 200 OK\r\nContent-Le").empty());
}

}  // namespace
}  // namespace cvt::vod

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vod/segments.h"

namespace cvt::vod {
namespace {

TEST(VodSegments, APlaylistGivesEachSegmentItsAddressAndTime) {
    const std::string text =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:5\n#EXTINF:2.000000,\nseg000.ts\n"
        "#EXTINF:3.5,\r\n/seg/9/seg001.ts\r\n#EXTINF:1.25\nhttps://cdn.example/x/seg002.ts\n#EXT-X-ENDLIST\n";
    auto pl = read_media_playlist(text, "http://127.0.0.1:8080/variant/9/index.m3u8?token=a/b");
    ASSERT_TRUE(pl);
    EXPECT_EQ(pl->first_sequence, 5u);
    ASSERT_EQ(pl->segments.size(), 3u);
    EXPECT_EQ(pl->segments[0].url, "http://127.0.0.1:8080/variant/9/seg000.ts");
    EXPECT_EQ(pl->segments[1].url, "http://127.0.0.1:8080/seg/9/seg001.ts");
    EXPECT_EQ(pl->segments[2].url, "https://cdn.example/x/seg002.ts");
    EXPECT_EQ(pl->segments[1].span, (BroadcastSpan{2000, 5500}));
    EXPECT_EQ(pl->end_ms(), 6750u);

    // A master playlist, a segment without its length, and no segment at all.
    for (const char* bad : {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "#EXTM3U\nseg000.ts\n", "#EXTM3U\n",
                            "#EXTINF:2,\nseg000.ts\n"})
        EXPECT_FALSE(read_media_playlist(bad, "http://h/p.m3u8")) << bad;
}

// A 60 s broadcast of thirty 2 s segments, as the loopback service lists it.
MediaPlaylist broadcast() {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 30; ++i)
        text += "#EXTINF:2.000000,\n/seg/1/seg" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".ts\n";
    return *read_media_playlist(text, "http://127.0.0.1:1/variant/1/index.m3u8");
}

std::string opening(int i) {
    return "[http @ 0x55d0] [info] Opening 'http://127.0.0.1:1/seg/1/seg" + std::string(i < 10 ? "00" : "0") +
           std::to_string(i) + ".ts' for reading";
}

// FFmpeg's words for a run over segments [from, to], with `extra` said of
// some of them right after they were opened, and the segments before
// `first` failing while the reader takes the stream's measure.
std::vector<std::string> run_log(int first, int from, int to, std::vector<std::pair<int, std::string>> extra = {}) {
    std::vector<std::string> lines;
    for (int i = 0; i < first; ++i) {
        lines.push_back(opening(i));
        lines.push_back("[http @ 0x55d1] [warning] HTTP error 404 Not Found");
        lines.push_back("[hls @ 0x55d2] [warning] Failed to open segment " + std::to_string(i) + " of playlist 0");
    }
    lines.push_back(opening(first));
    lines.push_back("[info] Input #0, hls, from 'http://127.0.0.1:1/variant/1/index.m3u8':");
    for (int i = from; i <= to; ++i) {
        lines.push_back(opening(i));
        for (const auto& [at, line] : extra)
            if (at == i) lines.push_back(line);
    }
    return lines;
}

TEST(VodSegments, ARunIsJudgedByWhatArrivedNotByWhatTheBytesSay) {
    const auto pl = broadcast();
    const VodRange fetched{0, 50000};  // asked 15 s to 30 s
    const std::string failed10 = "[hls @ 0x55d2] [warning] Failed to open segment 10 of playlist 0";
    const std::string corrupt[] = {
        "[mpegts @ 0x55d3] [warning] Packet corrupt (stream = 0, dts = 1924920).",
        "[hls @ 0x55d2] [warning] Packet corrupt (stream = 0, dts = 1921920).",
        "[warning] http://127.0.0.1:1/variant/1/index.m3u8: corrupt input packet in stream 0"};
    struct Case {
        const char* what;
        std::vector<std::string> log;
        bool last;
        StretchVerdict::Kind kind;
        VodRange kept;
        BroadcastSpan lost;
        bool needs_cut;
        std::uint64_t cut_ms;
    } cases[] = {
        {"every segment opened", run_log(0, 1, 25), false, StretchVerdict::Kind::keep, fetched, {}, false, 0},
        {"a reconnect's restarted counters",
         run_log(0, 1, 25, {{10, corrupt[0]}, {10, corrupt[1]}, {10, corrupt[2]}, {11, corrupt[0]}}),
         false,
         StretchVerdict::Kind::keep,
         fetched,
         {},
         false,
         0},
        {"a body cut short is fetched again",
         run_log(0, 1, 25, {{10, "[http @ 0x55d4] [error] Stream ends prematurely at 71816, should be 215448"}}),
         false,
         StretchVerdict::Kind::again,
         {},
         {20000, 22000},
         false,
         0},
        {"a segment lost in the asked part is refused at the last run",
         run_log(0, 1, 25, {{10, "[http @ 0x55d1] [warning] HTTP error 503"}, {10, failed10}}),
         true,
         StretchVerdict::Kind::refuse,
         {},
         {20000, 22000},
         false,
         0},
        {"the first segment busy once: fetched again",
         run_log(1, 2, 25),
         false,
         StretchVerdict::Kind::again,
         {},
         {0, 2000},
         false,
         0},
        {"the first segment never comes: the file starts with the next one",
         run_log(1, 2, 26),
         true,
         StretchVerdict::Kind::keep,
         {2000, 50000},
         {},
         false,
         0},
        {"a margin segment that never comes at the end",
         run_log(0, 1, 25, {{24, "[hls @ 0x55d2] [warning] Failed to open segment 24 of playlist 0"}}),
         true,
         StretchVerdict::Kind::keep,
         {0, 48000},
         {},
         true,
         0},
        {"one inside the start margin: the file is cut after it",
         run_log(0, 1, 25, {{3, "[hls @ 0x55d2] [warning] Failed to open segment 3 of playlist 0"}}),
         true,
         StretchVerdict::Kind::keep,
         {8000, 42000},
         {},
         true,
         8000},
        {"a segment never opened is missing too",
         run_log(0, 1, 20),
         true,
         StretchVerdict::Kind::keep,
         {0, 42000},
         {},
         true,
         0},
    };
    for (const auto& c : cases) {
        SegmentLog log;
        for (const auto& l : c.log) log.line(l);
        const RunArrival run = arrival_of(log, pl, fetched, 60000);
        const StretchVerdict v = judge_stretch(run, fetched, 15000, 30000, c.last);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        if (c.kind == StretchVerdict::Kind::keep) {
            EXPECT_EQ(v.kept, c.kept) << c.what;
            EXPECT_EQ(v.needs_cut, c.needs_cut) << c.what;
            EXPECT_EQ(v.cut_ms, c.cut_ms) << c.what;
        } else {
            EXPECT_EQ(v.lost, c.lost) << c.what;
        }
    }
}

TEST(VodSegments, TheHeadsFailureMovesTheFileAndMayTakeTheAskedPart) {
    // Asked 1 s to 5 s of a broadcast whose first segment never comes: the
    // file would start at 0:02, past the asked start.
    const auto pl = broadcast();
    SegmentLog log;
    for (const auto& l : run_log(1, 2, 13)) log.line(l);
    const RunArrival run = arrival_of(log, pl, {0, 25000}, 60000);
    EXPECT_EQ(run.shift_ms, 2000u);
    EXPECT_EQ(run.span, (BroadcastSpan{2000, 27000}));
    const StretchVerdict v = judge_stretch(run, {0, 25000}, 1000, 5000, true);
    EXPECT_EQ(v.kind, StretchVerdict::Kind::refuse);
    EXPECT_EQ(v.lost, (BroadcastSpan{0, 2000}));
}

TEST(VodSegments, ALogThatOverflowsProvesNothing) {
    const auto pl = broadcast();
    SegmentLog log;
    for (const auto& l : run_log(0, 1, 25)) log.line(l);
    for (std::size_t i = 0; i <= SegmentLog::kMaxEntries; ++i)
        log.line("[hls @ 0x1] [info] Opening 'http://h/" + std::to_string(i) + "' for reading");
    EXPECT_TRUE(log.overflowed());
    EXPECT_FALSE(arrival_of(log, pl, {0, 50000}, 60000).clean());
}

}  // namespace
}  // namespace cvt::vod

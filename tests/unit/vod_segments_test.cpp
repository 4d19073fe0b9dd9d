#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cvt::vod

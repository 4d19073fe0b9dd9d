// Cuts at the frame the preview shows: the frame held at a whole
// millisecond, read from ffprobe's packet times; kept segments and muted
// ranges moved to those frames' starts; and the trims both graphs write.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_cases.h"
#include "ffmpeg/clip_graph.h"
#include "ffmpeg/frame_probe.h"
#include "ffmpeg/project_graph.h"
#include "output/frames.h"

namespace {

using cvt::output::FrameTimes;
using Segments = std::vector<cvt::project::Segment>;

// `count` packets of a stream with `ticks` per frame, as ffprobe lists them
// (one B-frame order swap, like a real stream).
std::string packets(int count, int ticks) {
    std::string out;
    for (int k = 0; k < count; ++k) {
        const int shown = k % 4 == 1 ? k + 1 : k % 4 == 2 ? k - 1 : k;
        out += "packet," + std::to_string(shown * ticks) + "," + std::to_string(ticks) + (k == 0 ? ",K__\n" : ",__\n");
    }
    return out;
}

FrameTimes frames_of(int count, const cvt::ffmpeg::StreamClock& clock, int ticks, std::vector<std::uint64_t> around) {
    auto query = cvt::ffmpeg::frame_query(std::move(around), clock.start_us);
    return cvt::ffmpeg::frame_times_from_ffprobe(packets(count, ticks), clock, std::move(query.spans));
}

// 30 fps in FFmpeg's 1/15360: frame k starts at k * 33333.33 µs.
FrameTimes thirty(std::vector<std::uint64_t> around = {500, 1500, 2500}) {
    return frames_of(120, {1, 15360, 0}, 512, std::move(around));
}

TEST(ExportFrames, TheFrameShownAtAMillisecond) {
    // 30000/1001: frame 41 starts at 1368.033 ms, frame 30 at 1001 exactly.
    const FrameTimes ntsc = frames_of(100, {1, 30000, 0}, 1001, {1371});
    const struct {
        std::uint64_t ms;
        std::optional<std::int64_t> start_us;
        std::uint64_t boundary;
        std::optional<std::int64_t> trim_us;
    } cases[] = {
        {1371, 1368033, 1369, std::nullopt},  // inside frame 41
        {1369, 1368033, 1369, 1368033},       // its first whole millisecond
        {1368, 1334666, 1335, std::nullopt},  // still frame 40
        {1001, 1001000, 1001, 1001000},       // a frame's very start
        {1000, 967633, 968, std::nullopt},      {3000, std::nullopt, 3000, std::nullopt},  // not looked at
        {100, std::nullopt, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto frame = ntsc.frame_at(c.ms);
        EXPECT_EQ(frame ? std::optional(frame->start_us) : std::nullopt, c.start_us) << c.ms;
        EXPECT_EQ(ntsc.boundary_ms(c.ms), c.boundary) << c.ms;
        EXPECT_EQ(ntsc.trim_us(c.ms), c.trim_us) << c.ms;
    }
    // A frame that starts within the preview's lead past a millisecond
    // already shows at it.
    const FrameTimes close({0, 40'005, 80'000}, {{0, 100'000}});
    EXPECT_EQ(close.frame_at(40)->start_us, 40'005);
    EXPECT_EQ(close.boundary_ms(40), 40u);
    EXPECT_EQ(close.frame_at(39)->start_us, 0);
}

TEST(ExportFrames, WhatFfprobeIsAskedAndWhatItsAnswerGives) {
    // One answer holds the packets, then the streams (a program's first), then
    // the file's start.
    const auto clock = cvt::ffmpeg::stream_clock_from_ffprobe(
        "packet,126000,3000,K_\nprogram,stream,1/90000\n\nstream,1/90000\nformat,1.400000\n");
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->num, 1);
    EXPECT_EQ(clock->den, 90000);
    EXPECT_EQ(clock->start_us, 1'400'000);
    EXPECT_FALSE(cvt::ffmpeg::stream_clock_from_ffprobe("stream,0/0\nformat,N/A\n"));
    EXPECT_FALSE(cvt::ffmpeg::stream_clock_from_ffprobe("packet,126000,3000,K_\nformat,0.000000\n"));
    EXPECT_EQ(cvt::ffmpeg::stream_clock_from_ffprobe("format,N/A\nstream,1/1000\n")->start_us, 0);

    // Near cuts are read together; the file's times start at its start.
    const auto q = cvt::ffmpeg::frame_query({1500, 9000, 1371, 1500}, clock->start_us);
    EXPECT_EQ(q.intervals, "1.400000%4.400000,8.900000%11.900000");
    ASSERT_EQ(q.spans.size(), 2u);
    EXPECT_EQ(q.spans[0].from_us, 871'000);
    EXPECT_EQ(q.spans[0].to_us, 2'000'000);
    EXPECT_EQ(q.spans[1].from_us, 8'500'000);
    const auto args = cvt::ffmpeg::frame_probe_args(q, "file:/m/a.mp4", true);
    EXPECT_EQ(args.at(std::find(args.begin(), args.end(), "-read_intervals") - args.begin() + 1), q.intervals);
    EXPECT_EQ(args.back(), "file:/m/a.mp4");
    // Too many stretches for one argument: one stretch over them all, the
    // frames still taken as known only around each cut.
    std::vector<std::uint64_t> many;
    for (std::uint64_t k = 1; k <= 2001; ++k) many.push_back(k * 4000);
    const auto wide = cvt::ffmpeg::frame_query(many, 0);
    EXPECT_EQ(wide.intervals, "2.500000%8005.500000");
    EXPECT_EQ(wide.spans.size(), 2001u);

    // Times count from the start; no time, or a packet to be discarded, is
    // no frame.
    const FrameTimes f = cvt::ffmpeg::frame_times_from_ffprobe(
        "packet,126000,3000,K__\npacket,N/A,3000,__\npacket,129000,3000,K_D\npacket,132000,3000,__\n"
        "packet,130500,N/A,__\nstream,1/90000\nformat,1.400000\n",
        *clock, {{0, 10'000'000}});
    EXPECT_EQ(f.frame_at(0)->start_us, 0);
    EXPECT_EQ(f.frame_at(40)->start_us, 0);
    EXPECT_EQ(f.frame_at(60)->start_us, 50'000);
    EXPECT_EQ(f.frame_at(67)->start_us, 66'666);
    // The last frame read ends at 100 ms: 100 is past it, where a cut keeps it.
    EXPECT_EQ(f.frame_at(99)->start_us, 66'666);
    EXPECT_EQ(f.frame_at(100)->start_us, 100'000);
    EXPECT_EQ(f.trim_us(100), 100'000);
}

TEST(ExportFrames, PacketsAskedBeforeTheStartIsKnownHoldWhileTheStartIsNear) {
    // Asked as if the file started at 0; whether the answer still lists every
    // frame around each cut, for where the file really starts.
    const struct {
        std::vector<std::uint64_t> cuts_ms;
        std::int64_t start_us;
        bool holds;
    } cases[] = {
        {{10'000}, 0, true},         {{10'000}, 400'000, true},
        {{10'000}, -400'000, true},  {{10'000}, 600'000, false},
        {{10'000}, -600'000, false}, {{10'000, 30'000}, 1'400'000, false},  // an MPEG-TS recording's start
        {{200}, 300'000, true},                                             // read from the file's first packet
        {{200}, 1'400'000, false},
    };
    for (const auto& c : cases) {
        const auto q = cvt::ffmpeg::frame_query(c.cuts_ms, 0);
        EXPECT_EQ(cvt::ffmpeg::answers_query(q, {1, 90000, c.start_us}), c.holds)
            << c.cuts_ms.front() << " ms, start " << c.start_us;
    }
}

TEST(ExportFrames, KeptAndMutedRangesMoveToTheFramesShownAtTheirEnds) {
    const FrameTimes f = thirty();
    // 371 shows frame 11 (from 366.67), 2068 frame 62 (from 2066.67); 1400 is
    // frame 42's start. Touching segments still touch.
    EXPECT_EQ(cvt::output::align_kept({{371, 1400}, {1400, 2068}}, f), (Segments{{367, 1400}, {1400, 2067}}));
    EXPECT_EQ(cvt::output::align_kept({{371, 1400}}, FrameTimes{}), (Segments{{371, 1400}}));
    // A segment to the end of the file keeps its last frame (ending at 4 s).
    EXPECT_EQ(cvt::output::align_kept({{371, 4000}}, thirty({371, 4000})), (Segments{{367, 4000}}));
    // Ranges that come to touch are one; one inside a frame is none.
    EXPECT_EQ(cvt::output::align_muted({{371, 1400}, {1401, 2000}, {2010, 2020}}, f), (Segments{{367, 2000}}));
    // A source whose frames outlast every kept stretch keeps its cuts.
    const FrameTimes slow({0, 2'000'000}, {{0, 3'000'000}});
    EXPECT_EQ(cvt::output::align_kept({{100, 900}}, slow), (Segments{{100, 900}}));
}

std::vector<std::string> trims(const std::vector<std::string>& args) {
    const std::string graph = args.at(std::find(args.begin(), args.end(), "-filter_complex") - args.begin() + 1);
    std::vector<std::string> out;
    static const std::regex trim("(a?trim)=start=([0-9.]+):end=([0-9.]+)");
    for (auto it = std::sregex_iterator(graph.begin(), graph.end(), trim); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + " " + (*it)[2].str() + "-" + (*it)[3].str());
    return out;
}

TEST(ExportFrames, TheClipGraphCutsPictureAndSoundAtTheFramesStarts) {
    auto plan = cvt::test::clip_plan("src.mp4", {{367, 1400}, {2067, 3000}},
                                     {cvt::test::layer("g", cvt::test::kFullSource, cvt::test::kFullCanvas)});
    plan.frames = thirty({371, 1400, 2068, 3000});
    EXPECT_EQ(trims(*cvt::ffmpeg::build_clip_graph(plan)),
              (std::vector<std::string>{"trim 0.366666-1.400000", "atrim 0.366666-1.400000", "trim 2.066666-3.000000",
                                        "atrim 2.066666-3.000000"}));
}

// "Cortar aquí" at 371 with the left part gone, a split at 871 that removed
// nothing, and a second cut from 1271 on to 2068.
TEST(ExportFrames, TheProjectGraphStartsEachStretchAtTheFrameShownAtItsCut) {
    using cvt::test::video_item;
    auto plan = cvt::test::project_plan(
        "src.mp4", {cvt::test::track({video_item("b", 0, 500, cvt::test::kFullCanvas, std::nullopt, 371),
                                      video_item("b2", 500, 400, cvt::test::kFullCanvas, std::nullopt, 871),
                                      video_item("c", 900, 600, cvt::test::kFullCanvas, std::nullopt, 2068)})});
    plan.frames = thirty({371, 871, 1271, 2068, 2668});
    // Each stretch after a cut starts with its frame, picture and sound
    // moved back together (371 -> 366.67, 2068 -> 2066.67). The split goes
    // on from the same instant, and the picture before a cut ends before the
    // frame shown at the cut's end (1271 shows frame 38, from 1266.67).
    EXPECT_EQ(
        trims(*cvt::ffmpeg::build_project_graph(plan)),
        (std::vector<std::string>{"trim 0.366666-0.866666", "atrim 0.366666-0.866666", "trim 0.866666-1.266666",
                                  "atrim 0.866666-1.266666", "trim 2.066666-2.666666", "atrim 2.066666-2.666666"}));
}

}  // namespace

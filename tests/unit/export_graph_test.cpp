// Golden texts of the two export graphs and their argument lists, the
// number formats and escaping they are made of, and the time map that
// leaves gaps out of a project export.

#include <algorithm>

#include <gtest/gtest.h>

#include "export_cases.h"
#include "ffmpeg/clip_graph.h"
#include "ffmpeg/export_command.h"
#include "ffmpeg/filter_text.h"
#include "ffmpeg/project_graph.h"
#include "output/timeline.h"

namespace {

using namespace cvt;
using namespace cvt::test;
using ffmpeg::ProjectGraphError;
using Strings = std::vector<std::string>;

// The separator goes in only once something has been written, so the text neither starts nor ends
// with a semicolon and equals the graph as a single argument.
std::string joined(const Strings& chains) {
    std::string s;
    for (const auto& c : chains) s += (s.empty() ? "" : ";") + c;
    return s;
}

// Everything after the graph: maps, encoder, audio, progress, output.
Strings tail(const std::string& v, const std::string& a) {
    // v and a are the labels left open by the last filter on each side, so they change with the
    // stages a plan uses: [cv] becomes [outv] once captions are drawn, and [ca] becomes [amus] or
    // [anorm] after music or loudness. The vectors are compared element by element, so the order
    // here counts as much as the values.
    return {"-map", v,      "-map",     a,         "-c:v",      "libx264",    "-preset",  "medium",
            "-crf", "23",   "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-c:a",     "aac",
            "-b:a", "192k", "-ar",      "48000",   "-progress", "pipe:1",     "-nostats", "out.mp4"};
}

// The caller gives the inputs together with their options, and their order fixes the numbers used
// in the chains: the first -i is [0:v] and [0:a:0], the next one is 1, and so on.
Strings command(Strings inputs, const Strings& chains, const std::string& v, const std::string& a) {
    Strings args{"-hide_banner", "-y"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("-filter_complex");
    args.push_back(joined(chains));
    const Strings t = tail(v, a);
    args.insert(args.end(), t.begin(), t.end());
    return args;
}

// Times come in as whole milliseconds and always show three decimals here, 15 giving 0.015. Floats
// take the fewest digits that still read back as the same float, lose the sign of a zero and never
// use an exponent, so 1e-7 is written out in full.
TEST(FilterText, NumberFormats) {
    EXPECT_EQ(ffmpeg::seconds_text(15), "0.015");
    EXPECT_EQ(ffmpeg::seconds_text(5200), "5.200");
    EXPECT_EQ(ffmpeg::seconds_text(73000), "73.000");
    for (auto [f, s] : std::vector<std::pair<float, std::string>>{{0.0f, "0"},
                                                                  {-0.0f, "0"},
                                                                  {-3.5f, "-3.5"},
                                                                  {12.0f, "12"},
                                                                  {-14.0f, "-14"},
                                                                  {1.0f, "1"},
                                                                  {1.0f / 3.0f, "0.33333334"},
                                                                  {1e-7f, "0.0000001"}})
        EXPECT_EQ(ffmpeg::float_text(f), s) << f;
    // Gains are held between -60 and 12 dB, and the graph tests below rely on this when they pass
    // -80 and 20.
    EXPECT_EQ(ffmpeg::limited_gain_db(-80.0f), -60.0f);
    EXPECT_EQ(ffmpeg::limited_gain_db(20.0f), 12.0f);
}

// A piece's count is the difference between the frame numbers at its two ends, not its own length
// rounded, so neighbouring pieces don't drift. At 30 fps, 1001 ms is frame 30 and 2002 ms is frame
// 60, which gives 30 frames to each piece. A piece has at least one frame even when that breaks
// the sum: 0 ms gives 1, and at 1 fps each half of a second gives 1.
TEST(FilterText, FrameCountsAddUpAcrossPieces) {
    struct {
        std::uint32_t fps;
        std::uint64_t c0, c1, frames;
    } cases[] = {{30, 0, 1001, 30}, {30, 1001, 2002, 30}, {25, 0, 1001, 25}, {25, 1001, 2002, 25},
                 {1, 0, 500, 1},    {1, 500, 1000, 1},    {30, 0, 0, 1}};
    for (const auto& c : cases) EXPECT_EQ(ffmpeg::frame_count(c.fps, c.c0, c.c1), c.frames) << c.fps << " " << c.c0;
    // The colour source is asked for 200 ms more than needed, 150 frames at 30 fps being 5.000 s
    // and d being 5.200, and trim=end_frame then cuts it to the exact count.
    EXPECT_EQ(ffmpeg::color_source("black", 1080, 1920, 150, 30),
              "color=c=black:s=1080x1920:d=5.200,fps=30,trim=end_frame=150");
}

// Escaped once for the option pass (\ ' :) and again for the graph pass
// (\ ' [ ] , ;); edge white space survives both trims. The real FFmpeg
// reading these back is checked in the integration tests.
TEST(FilterText, ValuesAreEscapedForBothPasses) {
    // The C++ literals double each backslash once more. The colon case is really C\\:/a.ass: the
    // option pass puts one backslash before the colon, and the graph pass escapes that backslash.
    // A quote is special in both passes and ends up behind three. The trailing space also gets
    // three, the leading one two, because only the trailing one is escaped again for the graph
    // pass.
    struct {
        std::string in, out;
    } cases[] = {
        {"/tmp/plain.ass", "/tmp/plain.ass"},
        {"C:/a.ass", "C\\\\:/a.ass"},
        {"it's", "it\\\\\\'s"},
        {"a\\b", "a\\\\\\\\b"},
        {"[x],y;z", "\\[x\\]\\,y\\;z"},
        {"100%", "100%"},
        {"año ñ", "año ñ"},
        {" pad ", "\\\\ pad\\\\\\ "},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg::filter_path(c.in), c.out) << c.in;
}

// The smallest whole graph. The segment from 1000 to 6000 ms lasts 5 s, so picture and background
// both stop at frame 150 and the fade out starts at 5.000 - 0.015 = 4.985. With no captions, mutes
// or loudness, the outputs of concat are mapped directly.
TEST(ClipGraph, OneLayerOverBlackIsTheReferenceGraph) {
    auto plan = clip_plan("src.mp4", {{1000, 6000}}, {layer("full", kFullSource, kFullCanvas)});
    const Strings chains{
        "[0:v]trim=start=1.000:end=6.000,setpts=PTS-STARTPTS,fps=30,trim=end_frame=150,split=1[v0s0]",
        "color=c=black:s=1080x1920:d=5.200,fps=30,trim=end_frame=150[bg0]",
        "[v0s0]crop=1920:1080:0:0:exact=1,scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920[l0_0]",
        "[bg0][l0_0]xstack=inputs=2:layout=0_0|0_0:threads=1[vseg0]",
        "[0:a:0]atrim=start=1.000:end=6.000,asetpts=PTS-STARTPTS,volume=0dB[a0_0]",
        "[a0_0]anull[amix0]",
        "[amix0]afade=t=in:st=0:d=0.015,afade=t=out:st=4.985:d=0.015[aseg0]",
        "[vseg0][aseg0]concat=n=1:v=1:a=1[cv][ca]",
    };
    EXPECT_EQ(*ffmpeg::build_clip_graph(plan), command({"-i", "src.mp4"}, chains, "[cv]", "[ca]"));
}

// Camera over gameplay on a blurred copy, two cuts, two streams with gains
// beyond the limits, loudness, a muted range across the cut and one after
// it, and a captions file whose path needs escaping.
TEST(ClipGraph, StackWithBlurCutsMutesCaptionsAndLoudness) {
    // The layers are listed out of order on purpose. The graph follows z, so game (0) becomes l_0
    // and cam (1) becomes l_1 above it, while the invisible one gets no chain and no share of the
    // split. The split still has three outputs, because the last one feeds the blurred background.
    auto plan = clip_plan("src.mp4", {{0, 1001}, {2000, 3001}},
                          {layer("cam", kCamSource, kCamDest, 1), layer("game", kGameSource, kGameDest, 0),
                           layer("off", kFullSource, kFullCanvas, 2, false)});
    plan.blurred_background = true;
    // The first two gains come out as -60 and 12 dB. The muted third stream is left out
    // altogether, so amix has two inputs.
    plan.audio = output::AudioMix::make({audio_track(0, -80.0f), audio_track(1, 20.0f), audio_track(2, 0, true)});
    // These ranges are in source time, while the expected filters are in output time. The second
    // segment starts at 1001 ms of output, so 2000 to 2500 lands on 1001 to 1501 and joins 500 to
    // 1001, giving 0.500 to 1.501. In the same way 2800 to 2900 becomes 1.801 to 1.901.
    plan.audio.mute_ranges = {{500, 2500}, {2800, 2900}};
    plan.captions_path = "/tmp/sub's [1]: a,b;c.ass";
    Strings chains;
    // Both segments last 1001 ms, so their chains differ only in the times of the trims and in the
    // labels. Each has 30 frames of picture, and its sound fades out from 1.001 - 0.015 = 0.986.
    for (int i = 0; i < 2; ++i) {
        const std::string s = i == 0 ? "0.000" : "2.000", e = i == 0 ? "1.001" : "3.001", n = std::to_string(i);
        chains.insert(
            chains.end(),
            {
                "[0:v]trim=start=" + s + ":end=" + e + ",setpts=PTS-STARTPTS,fps=30,trim=end_frame=30,split=3[v" + n +
                    "s0][v" + n + "s1][v" + n + "s2]",
                "[v" + n + "s2]scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920,gblur=sigma=24[bg" +
                    n + "]",
                "[v" + n +
                    "s0]crop=1440:1080:240:0:exact=1,scale=1080:1312:force_original_aspect_ratio=increase,crop=1080:"
                    "1312[l" +
                    n + "_0]",
                "[v" + n +
                    "s1]crop=480:270:1440:0:exact=1,scale=1080:608:force_original_aspect_ratio=increase,crop=1080:608["
                    "l" +
                    n + "_1]",
                "[bg" + n + "][l" + n + "_0][l" + n + "_1]xstack=inputs=3:layout=0_0|0_608|0_0:threads=1[vseg" + n +
                    "]",
                "[0:a:0]atrim=start=" + s + ":end=" + e + ",asetpts=PTS-STARTPTS,volume=-60dB[a" + n + "_0]",
                "[0:a:1]atrim=start=" + s + ":end=" + e + ",asetpts=PTS-STARTPTS,volume=12dB[a" + n + "_1]",
                "[a" + n + "_0][a" + n + "_1]amix=inputs=2:normalize=0[amix" + n + "]",
                "[amix" + n + "]afade=t=in:st=0:d=0.015,afade=t=out:st=0.986:d=0.015[aseg" + n + "]",
            });
    }
    // These stages run once, after concat, which is why they use times of the joined output. Each
    // takes the label the one before it left, with the mutes ahead of loudnorm, so the labels to
    // map at the end are [outv] and [anorm].
    chains.insert(chains.end(), {
                                    "[vseg0][aseg0][vseg1][aseg1]concat=n=2:v=1:a=1[cv][ca]",
                                    "[cv]subtitles=filename=/tmp/sub\\\\\\'s \\[1\\]\\\\: a\\,b\\;c.ass[outv]",
                                    // [500, 2500) spans the cut and closes up across it.
                                    "[ca]volume=enable='between(t,0.500,1.501)':volume=0[amute0]",
                                    "[amute0]volume=enable='between(t,1.801,1.901)':volume=0[amute1]",
                                    "[amute1]loudnorm=I=-14:TP=-1.5:LRA=11[anorm]",
                                });
    EXPECT_EQ(*ffmpeg::build_clip_graph(plan), command({"-i", "src.mp4"}, chains, "[outv]", "[anorm]"));
}

// When no stream is left to hear, each segment still needs a sound input for concat, so generated
// silence of the segment's exact length takes its place.
TEST(ClipGraph, SilenceWithoutStreamsAndLayoutFaults) {
    auto plan = clip_plan("src.mp4", {{0, 2000}}, {layer("full", kFullSource, kFullCanvas)});
    plan.audio = output::AudioMix::make({audio_track(0, 0, true)});
    const auto g = ffmpeg::graph_of(*ffmpeg::build_clip_graph(plan));
    // The semicolons on both sides make this match a whole chain, so an extra filter before or
    // after the silence would fail the test.
    EXPECT_NE(g.find(";anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration=2.000[aseg0];"),
              std::string::npos)
        << g;
    // Silence has no edge that could click, so it gets no fades.
    EXPECT_EQ(g.find("afade"), std::string::npos);

    // The crop now reaches past the picture, and the builder answers with an error naming the
    // layer instead of writing a graph.
    plan.layers[0].source.width = 4000;
    EXPECT_EQ(ffmpeg::build_clip_graph(plan).error().text(),
              "InvalidComposition(\"SourceOutOfBounds { id: \\\"full\\\" }\")");
}

// Track order is stacking order: the first track is laid on the background first, so the camera in
// the second one covers the gameplay.
output::OutputPlan camera_and_gameplay(const std::string& src) {
    return project_plan(src, {track({video_item("game", 0, 2000, kGameDest, kGameSource)}),
                              track({video_item("cam", 0, 2000, kCamDest, kCamSource)})});
}

// Items are laid one by one with overlay, each on the result of the one before. Both items play
// the same stretch of the same source, so its sound appears twice and amix adds the two without
// normalizing.
TEST(ProjectGraph, CameraOverGameplay) {
    const Strings chains{
        "color=c=black:s=1080x1920:d=2.200,fps=30,trim=end_frame=60[bg0]",
        "[0:v]trim=start=0.000:end=2.000,setpts=(PTS-STARTPTS)/1,fps=30,trim=end_frame=60,crop=1440:1080:240:0:exact=1,"
        "scale=1080:1312:force_original_aspect_ratio=increase,crop=1080:1312[m0_0]",
        "[0:v]trim=start=0.000:end=2.000,setpts=(PTS-STARTPTS)/1,fps=30,trim=end_frame=60,crop=480:270:1440:0:exact=1,"
        "scale=1080:608:force_original_aspect_ratio=increase,crop=1080:608[m0_1]",
        "[bg0][m0_0]overlay=0:608[ov0_0]",
        "[ov0_0][m0_1]overlay=0:0[vs0]",
        "[0:a:0]atrim=start=0.000:end=2.000,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.015,"
        "afade=t=out:st=1.985:d=0.015,volume=0dB[a0_0]",
        "[0:a:0]atrim=start=0.000:end=2.000,asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.015,"
        "afade=t=out:st=1.985:d=0.015,volume=0dB[a0_1]",
        "[a0_0][a0_1]amix=inputs=2:normalize=0[as0]",
        "[vs0][as0]concat=n=1:v=1:a=1[cv][ca]",
    };
    EXPECT_EQ(*ffmpeg::build_project_graph(camera_and_gameplay("src.mp4")),
              command({"-i", "src.mp4"}, chains, "[cv]", "[ca]"));
}

// A gap and a hidden track: the output is 2 s long, and the music, its fade
// and the muted ranges are placed on those 2 s, not on the 4 s montage.
output::OutputPlan gap_hidden_music(const std::string& src, const std::string& music) {
    // The hidden title spans exactly the gap from 1000 to 3000. If hidden tracks counted towards
    // the timeline, that stretch would be kept and the output would last 4 s.
    auto p = project_plan(
        src, {track({video_item("a", 0, 1000, kFullCanvas), video_item("b", 3000, 1000, kFullCanvas, {}, 3000)}),
              track({title_item("t", "oculto", "/f.ttf", 1000, 2000, kFullCanvas)}, false)});
    // Sources become FFmpeg inputs in the order they are listed, so the music added here is input
    // 1, read as [1:a].
    p.sources.push_back(output::OutputSource{music, music, output::SourceKind::Music});
    p.music = output::MusicPlan{music, -14.0f, false};
    p.audio.normalize = true;
    // Here the ranges are in montage time. With the 2000 ms gap gone, 500 to 3100 closes up to 500
    // to 1100, and 3200 to 3500 moves to 1200 to 1500.
    p.audio.mute_ranges = {{500, 3100}, {3200, 3500}};
    return p;
}

TEST(ProjectGraph, GapsAndHiddenTracksLeaveTheOutputTimeline) {
    Strings chains;
    // The two slices differ only in where they read the source, 0 or 3000 ms. Each has its own 30
    // frames, and its fade out starts at 0.985 counted from the slice's own start.
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i), s = i == 0 ? "0.000" : "3.000", e = i == 0 ? "1.000" : "4.000";
        chains.insert(chains.end(), {
                                        "color=c=black:s=1080x1920:d=1.200,fps=30,trim=end_frame=30[bg" + n + "]",
                                        "[0:v]trim=start=" + s + ":end=" + e +
                                            ",setpts=(PTS-STARTPTS)/1,fps=30,trim=end_frame=30,"
                                            "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920[m" +
                                            n + "_0]",
                                        "[bg" + n + "][m" + n + "_0]overlay=0:0[vs" + n + "]",
                                        "[0:a:0]atrim=start=" + s + ":end=" + e +
                                            ",asetpts=PTS-STARTPTS,afade=t=in:st=0:d=0.015,"
                                            "afade=t=out:st=0.985:d=0.015,volume=0dB[a" +
                                            n + "_0]",
                                        "[a" + n + "_0]anull[as" + n + "]",
                                    });
    }
    // The music is looped without end by its input option, so atrim has to stop it at the 2 s of
    // output, and duration=first ties the mix to the length of the montage's own sound. The mutes
    // come after that mix and therefore silence the music too.
    chains.insert(chains.end(),
                  {
                      "[vs0][as0][vs1][as1]concat=n=2:v=1:a=1[cv][ca]",
                      "[1:a]atrim=0:2.000,asetpts=PTS-STARTPTS,volume=-14dB,afade=t=out:st=1.000:d=1.000[mus0]",
                      "[ca][mus0]amix=inputs=2:normalize=0:duration=first[amus]",
                      "[amus]volume=enable='between(t,0.500,1.100)':volume=0[amute0]",
                      "[amute0]volume=enable='between(t,1.200,1.500)':volume=0[amute1]",
                      "[amute1]loudnorm=I=-14:TP=-1.5:LRA=11[anorm]",
                  });
    // The -stream_loop option acts on the input that follows it, so it must stand directly before
    // the music's -i and after the source's.
    EXPECT_EQ(*ffmpeg::build_project_graph(gap_hidden_music("src.mp4", "m.ogg")),
              command({"-i", "src.mp4", "-stream_loop", "-1", "-i", "m.ogg"}, chains, "[cv]", "[anorm]"));

    // The same time map checked on its own: 3200 loses the 2000 ms gap and becomes 1200, and a
    // range that lies wholly in the gap maps to nothing, not to an empty segment.
    const output::OutputTimeline t(gap_hidden_music("src.mp4", "m.ogg").tracks);
    EXPECT_EQ(t.duration_ms(), 2000u);
    EXPECT_EQ(t.map(3200, 3500), (std::vector<project::Segment>{{1200, 1500}}));
    EXPECT_EQ(t.map(1000, 3000), (std::vector<project::Segment>{}));
}

// Speed 2, a contained image, a title drawn from a file, three streams (one
// muted), ducked music.
output::OutputPlan speed_image_title(const std::string& src, const std::string& logo, const std::string& music,
                                     const std::string& font) {
    // At speed 2 the video's 1000 ms on the timeline use 2000 ms of source, from 1000 to 3000.
    auto p =
        project_plan(src, {track({video_item("v", 0, 1000, kFullCanvas, {}, 1000, 2.0f)}),
                           track({image_item("logo", logo, 0, 1000, {100, 100, 200, 100}, true)}),
                           track({title_item("t", "100%: it's", font, 0, 1000, {0, 1500, 1080, 200}, 64, 0xFFD700)})});
    // The logo is input 1 and the music input 2, and the expected [1:v] and [2:a] depend on adding
    // them in this order.
    p.sources.push_back(output::OutputSource{logo, logo, output::SourceKind::Image});
    p.sources.push_back(output::OutputSource{music, music, output::SourceKind::Music});
    p.music = output::MusicPlan{music, -20.0f, true};
    p.audio = output::AudioMix::make({audio_track(0, -3.5f), audio_track(1, 6.0f), audio_track(2, 0.0f, true)});
    // With loudness off, the mix with the ducked music is the last sound stage, and [amus] is what
    // gets mapped.
    p.audio.normalize = false;
    return p;
}

TEST(ProjectGraph, SpeedImageTitleSeveralStreamsAndDucking) {
    // Fades are written after atempo, so they count in output time and the fade out starts at
    // 0.985, although 2 s of source were read. For ducking, the montage's sound is split in two:
    // one copy drives the compressor on the music, the other is the one heard in the final mix.
    const Strings chains{
        "color=c=black:s=1080x1920:d=1.200,fps=30,trim=end_frame=30[bg0]",
        "[0:v]trim=start=1.000:end=3.000,setpts=(PTS-STARTPTS)/2,fps=30,trim=end_frame=30,"
        "scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920[m0_0]",
        "[1:v]trim=start=0:end=1.000,setpts=PTS-STARTPTS,fps=30,trim=end_frame=30,"
        "scale=200:100:force_original_aspect_ratio=increase,crop=200:100[m0_1]",
        "color=c=black@0:s=1080x200:d=1.200,fps=30,trim=end_frame=30,format=rgba,"
        "drawtext=fontfile=/fonts/a b.ttf:textfile=/tmp/t\\\\\\'0.txt:expansion=none:fontcolor=0xFFD700:fontsize=64:"
        "borderw=6:bordercolor=black:x=(w-text_w)/2:y=(h-text_h)/2[m0_2]",
        "[bg0][m0_0]overlay=0:0[ov0_0]",
        "[ov0_0][m0_1]overlay=100:100[ov0_1]",
        "[ov0_1][m0_2]overlay=0:1500[vs0]",
        "[0:a:0]atrim=start=1.000:end=3.000,asetpts=PTS-STARTPTS,atempo=2,afade=t=in:st=0:d=0.015,"
        "afade=t=out:st=0.985:d=0.015,volume=-3.5dB[a0_0]",
        "[0:a:1]atrim=start=1.000:end=3.000,asetpts=PTS-STARTPTS,atempo=2,afade=t=in:st=0:d=0.015,"
        "afade=t=out:st=0.985:d=0.015,volume=6dB[a0_1]",
        "[a0_0][a0_1]amix=inputs=2:normalize=0[as0]",
        "[vs0][as0]concat=n=1:v=1:a=1[cv][ca]",
        "[2:a]atrim=0:1.000,asetpts=PTS-STARTPTS,volume=-20dB,afade=t=out:st=0.500:d=0.500[mus0]",
        "[ca]asplit=2[voz][llave]",
        "[mus0][llave]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[mus]",
        "[voz][mus]amix=inputs=2:normalize=0:duration=first[amus]",
    };
    const auto plan = speed_image_title("src.mp4", "logo.png", "m.ogg", "/fonts/a b.ttf");
    // title_texts lists the texts the caller must first write to files, and the map from text to
    // path is then passed to the builder. Since drawtext reads the text from its file with
    // expansion=none, the percent sign, colon and quote in it need no escaping; only the path
    // does.
    EXPECT_EQ(ffmpeg::title_texts(plan), Strings{"100%: it's"});
    EXPECT_EQ(*ffmpeg::build_project_graph(plan, {{"100%: it's", "/tmp/t'0.txt"}}),
              command({"-i", "src.mp4", "-loop", "1", "-i", "logo.png", "-stream_loop", "-1", "-i", "m.ogg"}, chains,
                      "[cv]", "[amus]"));
}

// A title that fits its box keeps the graph it always had; one wider is
// drawn whole on a wider picture and narrowed so that its text spans the box.
TEST(ProjectGraph, TitleWiderThanItsBoxIsSqueezedIntoIt) {
    const auto plan = speed_image_title("src.mp4", "logo.png", "m.ogg", "/fonts/a b.ttf");
    const ffmpeg::TitleFiles files{{"100%: it's", "/tmp/t'0.txt"}};
    // A width belongs to font, size and text together. The measurement below with size 96 is
    // therefore not used for this title, however wide it is.
    const ffmpeg::TitleLook look{"/fonts/a b.ttf", 64, "100%: it's"};
    ASSERT_EQ(ffmpeg::title_looks(plan), std::vector<ffmpeg::TitleLook>{look});
    const auto unmeasured = *ffmpeg::build_project_graph(plan, files);
    // A text exactly as wide as its box, 1080 px, still counts as fitting.
    for (std::uint64_t fits : {500u, 1080u})
        EXPECT_EQ(*ffmpeg::build_project_graph(plan, files, {{look, fits}}), unmeasured) << fits;
    // Another look's width changes nothing.
    EXPECT_EQ(
        *ffmpeg::build_project_graph(plan, files, {{ffmpeg::TitleLook{"/fonts/a b.ttf", 96, "100%: it's"}, 5000}}),
        unmeasured);

    // 2160 px of text and 6 + 32 px on either side: 2236 px narrowed by half,
    // laid 19 px left of the box so that the text starts at its edge.
    const auto graph = ffmpeg::graph_of(*ffmpeg::build_project_graph(plan, files, {{look, 2160}}));
    // The factor is 1080 / 2160, one half, applied to the whole 2236 px picture, giving 1118. The
    // height stays 200, so the letters get narrower but not lower.
    EXPECT_NE(graph.find("color=c=black@0:s=2236x200:d=1.200,fps=30,trim=end_frame=30,format=rgba,"
                         "drawtext=fontfile=/fonts/a b.ttf:textfile=/tmp/t\\\\\\'0.txt:expansion=none:"
                         "fontcolor=0xFFD700:fontsize=64:borderw=6:bordercolor=black:x=(w-text_w)/2:y=(h-text_h)/2,"
                         "scale=1118:200[m0_2];"),
              std::string::npos)
        << graph;
    // The picture is 38 px wider than the box, half of that on each side, so x goes from 0 to -19
    // while y is unchanged.
    EXPECT_NE(graph.find("[ov0_1][m0_2]overlay=-19:1500[vs0]"), std::string::npos) << graph;
}

// One FFmpeg run measures every look; its error output is read back to
// widths, whatever else FFmpeg says there.
TEST(ProjectGraph, TitleWidthsAreMeasuredInOneRun) {
    // The third look has no file below, so it gets no drawtext in the arguments, yet it keeps its
    // index 2 for reading widths back.
    const std::vector<ffmpeg::TitleLook> looks{{"/f/a.ttf", 96, "uno"}, {"/f/b.ttf", 64, "dos"}, {"/f/a.ttf", 96, "x"}};
    const ffmpeg::TitleFiles files{{"uno", "/t/0.txt"}, {"dos", "/t/1.txt"}};
    const auto args = ffmpeg::title_measure_args(looks, files);
    const auto vf = std::find(args.begin(), args.end(), "-vf");
    ASSERT_NE(vf, args.end());
    // Each printed number carries its look's index times 10000000000 on top of the width, which is
    // how one run can answer for several looks. The comma inside print is escaped, since a bare
    // one would end the filter.
    EXPECT_EQ(
        *(vf + 1),
        "drawtext=fontfile=/f/a.ttf:textfile=/t/0.txt:expansion=none:fontsize=96:x=print(0+text_w\\,16),"
        "drawtext=fontfile=/f/b.ttf:textfile=/t/1.txt:expansion=none:fontsize=64:x=print(10000000000+text_w\\,16)");
    // With no title files there is nothing to draw, and empty arguments mean no run is needed.
    EXPECT_TRUE(ffmpeg::title_measure_args(looks, {}).empty());

    // 10000003411 is look 1 with a width of 3411, and 30000000005 would be look 3, which doesn't
    // exist. The last line has no line break and still counts. Reading goes by index alone, so
    // look 2 gets its width of 8 here.
    const std::string printed =
        "[Parsed_drawtext_0 @ 0x55] Using \"DejaVu Sans\"\n"
        "297.000000\n"
        "    Last message repeated 1 times\n"
        "10000003411.000000\n"
        "10000003410.000000\n"  // the widest of a look's answers stands
        "30000000005.000000\n"  // no such look
        "12.500000\n"
        ".000000\n"
        "-4.000000\n"
        "20000000008.000000";
    EXPECT_EQ(ffmpeg::read_title_widths(looks, printed),
              (ffmpeg::TitleWidths{{looks[0], 297}, {looks[1], 3411}, {looks[2], 8}}));
    // Output without any number gives no widths at all, and a title without a width is drawn as in
    // the unmeasured graph.
    EXPECT_TRUE(ffmpeg::read_title_widths(looks, "Error opening font\n").empty());
}

TEST(ProjectGraph, SoundFadesOnlyAtCuts) {
    // Builds two items that touch on the timeline, the second reading its source from second_in,
    // and answers what each item's sound chain holds after its timestamps are reset.
    const auto fades = [](std::uint64_t second_in) {
        auto p = project_plan("s.mp4", {track({video_item("a", 0, 1000, kFullCanvas, {}, 0),
                                               video_item("b", 1000, 1000, kFullCanvas, {}, second_in)})});
        const auto g = ffmpeg::graph_of(*ffmpeg::build_project_graph(p));
        Strings out;
        for (const char* label : {"[a0_0]", "[a1_0]"}) {
            // The label first appears at the end of the chain that makes it, so the chain runs
            // from the last semicolon before it up to here.
            const auto end = g.find(label);
            const auto start = g.rfind(';', end) + 1;
            const auto chain = g.substr(start, end - start);
            // 21 is the length of the searched text including its comma, so what is left starts at
            // the first fade.
            out.push_back(chain.substr(chain.find("asetpts=PTS-STARTPTS,") + 21));
        }
        return out;
    };
    // Continuous source: one fade in at the start and one out at the end.
    EXPECT_EQ(fades(1000), (Strings{"afade=t=in:st=0:d=0.015,volume=0dB", "afade=t=out:st=0.985:d=0.015,volume=0dB"}));
    // A jump of 1 ms in the source is still taken as continuous and gets no fade at the join.
    EXPECT_EQ(fades(1001), fades(1000));
    // A jump of 500 ms is a real cut, so the first item also fades out and the second also fades
    // in.
    EXPECT_EQ(fades(1500), (Strings{"afade=t=in:st=0:d=0.015,afade=t=out:st=0.985:d=0.015,volume=0dB",
                                    "afade=t=in:st=0:d=0.015,afade=t=out:st=0.985:d=0.015,volume=0dB"}));
}

// The edges at 0, 1000, 2000 and 4000 ms make three slices, and only the middle one holds both
// items. Without gaps, a slice's place in the output is the same as on the timeline.
TEST(ProjectGraph, SlicesAtEveryItemEdge) {
    const auto p = project_plan(
        "s.mp4", {track({video_item("a", 0, 4000, kFullCanvas)}), track({video_item("b", 1000, 1000, kCamDest)})});
    const auto slices = output::slices_of(p.tracks);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[1].start_ms, 1000u);
    EXPECT_EQ(slices[1].items.size(), 2u);
    EXPECT_EQ(slices[2].output_start_ms, 2000u);
}

TEST(ProjectGraph, TempoAndPieces) {
    EXPECT_EQ(ffmpeg::tempo_text(3.0f), "atempo=2.0,atempo=1.5,");
    EXPECT_EQ(ffmpeg::tempo_text(1.0f / 3.0f), "atempo=0.5,atempo=0.6666667,");
    EXPECT_EQ(ffmpeg::tempo_text(1.0005f), "");
    EXPECT_EQ(ffmpeg::tempo_text(1.5f), "atempo=1.5,");

    const ffmpeg::SourceTable table{{"principal", 0}};
    auto item = video_item("v", 1000, 3000, kFullCanvas, {}, 500, 2.0f);
    // The piece starts 1000 ms into the item, which at speed 2 is 2000 ms further into the source:
    // 500 + 2000 = 2500, and its 1000 ms of output read 2000 ms.
    EXPECT_EQ(ffmpeg::video_piece_source(table, 2000, 1000, item), (ffmpeg::VideoPiece{0, 2500, 2000, 2.0f}));
    // A speed that is not a number counts as 1, so the same piece starts at 500 + 1000 = 1500 and
    // reads 1000 ms.
    item.speed = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ffmpeg::video_piece_source(table, 2000, 1000, item), (ffmpeg::VideoPiece{0, 1500, 1000, 1.0f}));
    EXPECT_EQ(ffmpeg::video_piece_source({}, 2000, 1000, item), std::nullopt);
    EXPECT_EQ(ffmpeg::video_piece_source(ffmpeg::source_table({{"x", "1", {}}, {"x", "2", {}}}), 0, 1, item),
              std::nullopt);
    // When two sources share an id, the later one takes it, and its value is its position in the
    // list.
    EXPECT_EQ(ffmpeg::source_table({{"x", "1", {}}, {"x", "2", {}}}).at("x"), 1u);
}

// A plan whose only track is hidden fails just like one without tracks. The last two cases differ
// in one step: without a font the title fails at once, and with one it fails because the builder
// was given no file for its text.
TEST(ProjectGraph, Faults) {
    struct {
        output::OutputPlan plan;
        std::string text;
    } cases[] = {
        {project_plan("s", {track({video_item("a", 0, 1000, kFullCanvas)}, false)}), "Empty"},
        {project_plan("s", {}), "Empty"},
        {project_plan("s", {track({image_item("i", "nope.png", 0, 1000, kFullCanvas)})}),
         "UnknownSource(\"nope.png\")"},
        {project_plan("s", {track({title_item("t", "x", std::nullopt, 0, 1000, kFullCanvas)})}), "MissingFont"},
        {project_plan("s", {track({title_item("t", "x", "/f.ttf", 0, 1000, kFullCanvas)})}), "MissingTitleFile"},
    };
    for (auto& c : cases) EXPECT_EQ(ffmpeg::build_project_graph(c.plan).error().text(), c.text) << c.text;

    auto music = project_plan("s", {track({video_item("a", 0, 1000, kFullCanvas)})});
    // The music's path is not among the plan's sources, so it has no input number. Music has to be
    // listed as a source as well, as the plans above do.
    music.music = output::MusicPlan{"m.ogg", 0.0f, false};
    EXPECT_EQ(ffmpeg::build_project_graph(music).error(),
              (ProjectGraphError{ProjectGraphError::Kind::UnknownSource, "m.ogg"}));
}

}  // namespace

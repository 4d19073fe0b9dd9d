// The export graphs run through the real FFmpeg on small generated sources,
// the results measured with ffprobe and FFmpeg's own meters: size, length,
// sound, silence where muted, a title where drawn. Fonts, captions and title
// files sit in a folder whose name holds every character the filter syntax
// treats specially, and the title text holds them too.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export_cases.h"
#include "ffmpeg/clip_graph.h"
#include "ffmpeg/encoder.h"
#include "ffmpeg/project_graph.h"
#include "platform/process.h"
#include "support/requirements.h"
#include "support/shared_media.h"
#include "testbed/read_file.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;
using namespace cvt::test;
using Strings = std::vector<std::string>;

// Builds clip and project plans, turns them into FFmpeg argument lists, runs these and measures
// the files that come out. The suite's setup generates the sources once, and each test then goes
// from a plan through a graph builder to export_to and the measuring helpers. Captions and titles
// are checked by exporting twice, with and without them, and comparing the same pixels. All tests
// write into one shared folder, so every export needs a name of its own.
constexpr std::uint32_t kFps = 10;  // few frames keep the 1080x1920 encodes short
// Has to stay free of '/', because it is used as a single folder level and the teardown removes
// that folder's parent.
const std::string kAwkward = "d ' % : , ; [ ] \\ ñ";
const std::string kTitle = "100%: it's [a],b;c \\ ñ €";

// Throws when run_captured gives no result. A program that ran and failed is returned like any
// other, so the caller has to look at its status.
platform::Captured run(const std::string& program, const Strings& args) {
    auto r = platform::run_captured(program, args);
    if (!r) throw std::runtime_error(program + ": " + r.error());
    return *r;
}

class ExportRun : public ::testing::Test {
protected:
    // Stays empty when the tools are not found, which is how SetUp and the teardown know that
    // nothing was prepared.
    static fs::path dir_;
    static fs::path src_, music_, logo_, font_, captions_;

    static void SetUpTestSuite() {
        if (!platform::find_on_path("ffmpeg") || !platform::find_on_path("ffprobe")) return;
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("cvt-graphs-" + std::to_string(getpid())) / kAwkward;
        fs::create_directories(dir_);
        src_ = dir_ / "fuente [1], 'a'.mp4";
        // 1920x1080 test pattern with two different tones as two audio streams.
        ASSERT_TRUE(
            cvt::test::shared_ffmpeg_output({"-f",       "lavfi",     "-i",   "testsrc2=s=1920x1080:r=10:d=4",
                                             "-f",       "lavfi",     "-i",   "sine=f=440:d=4:sample_rate=48000",
                                             "-f",       "lavfi",     "-i",   "sine=f=880:d=4:sample_rate=48000",
                                             "-map",     "0:v",       "-map", "1:a",
                                             "-map",     "2:a",       "-c:v", "libx264",
                                             "-preset",  "ultrafast", "-c:a", "aac",
                                             "-shortest"},
                                            src_));
        // At 1.5 s the music is shorter than the 2 s project that plays it.
        music_ = dir_ / "música.wav";
        auto r = run("ffmpeg", {"-hide_banner", "-y", "-f", "lavfi", "-i", "sine=f=660:d=1.5", music_.string()});
        ASSERT_TRUE(r.status.success()) << r.err;
        // The image is 2:1, the same shape as the 200x100 box it is later placed in.
        logo_ = dir_ / "logo.png";
        r = run("ffmpeg",
                {"-hide_banner", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", logo_.string()});
        ASSERT_TRUE(r.status.success()) << r.err;
        // The format prints the bare path with no line break after it, so the output can be used
        // as a file name directly.
        const auto fc = run("fc-match", {"-f", "%{file}", "DejaVu Sans"});
        font_ = dir_ / "fu'en:te.ttf";
        fs::copy_file(fc.out, font_, fs::copy_options::overwrite_existing);
        captions_ = dir_ / "sub's;[1].ass";
        // The script's resolution equals the canvas, so its sizes are canvas pixels. Alignment 2
        // is bottom centre, and a margin of 420 puts the foot of the text near 1920 - 420 = 1500,
        // inside the band that the caption test compares. The event runs from 0 to 5 s and so
        // covers the whole 2 s export.
        write_file(captions_,
                   "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\n\n[V4+ Styles]\n"
                   "Format: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, BorderStyle, Outline, Alignment, "
                   "MarginV\nStyle: Default,DejaVu Sans,96,&H00FFFFFF,&H00000000,1,6,2,420\n\n[Events]\n"
                   "Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:05.00,Default,HOLA\n");
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) fs::remove_all(dir_.parent_path());
    }
    void SetUp() override { CVT_REQUIRE(!dir_.empty(), "FFmpeg (ffmpeg and ffprobe on the PATH)"); }

    // Runs an export's argument list the way the runner does: the graph in
    // a script file, the output in our folder.
    static fs::path export_to(Strings args, const std::string& name) {
        const fs::path out = dir_ / (name + ".mp4");
        const fs::path script = dir_ / (name + ".ffgraph");
        // Stops one short of the end because the option is followed by its value. Both are
        // replaced in place, which leaves the order of the other arguments as the builder made it.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-filter_complex") {
                write_file(script, args[i + 1]);
                args[i] = "-filter_complex_script";
                args[i + 1] = script.string();
            }
        // Relies on the output path being the last argument; whatever path the plan carried is
        // dropped here.
        args.back() = out.string();
        const auto r = run("ffmpeg", args);
        EXPECT_TRUE(r.status.success()) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        // FFmpeg writes this line to its progress output when it finishes, so the argument list
        // has to send progress to standard output.
        EXPECT_NE(r.out.find("progress=end"), std::string::npos);
        return out;
    }

    struct Probe {
        std::uint32_t width = 0, height = 0;
        double video_s = 0;
        int audio_streams = 0;
    };
    static Probe probe(const fs::path& file) {
        const auto r = run("ffprobe", {"-v", "error", "-show_streams", "-of", "json", file.string()});
        Probe p;
        const auto info = nlohmann::json::parse(r.out);
        for (const auto& s : info["streams"]) {
            if (s["codec_type"] == "video") {
                p.width = s["width"];
                p.height = s["height"];
                // ffprobe's JSON gives the size as numbers but the duration as a string.
                p.video_s = std::stod(s["duration"].get<std::string>());
            } else if (s["codec_type"] == "audio") {
                ++p.audio_streams;
            }
        }
        return p;
    }
    static void expect_shape(const fs::path& file, std::uint32_t w, std::uint32_t h, double seconds) {
        const Probe p = probe(file);
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        // One frame of leeway, 0.1 s at 10 fps, with a little more for rounding: 1.5 s accepts 1.4
        // to 1.6.
        EXPECT_NEAR(p.video_s, seconds, 1.0 / kFps + 1e-6);
        // The generated source has two audio streams, so a single one shows that they were mixed
        // and not copied.
        EXPECT_EQ(p.audio_streams, 1);
    }

    // The loudest sample of [from, to) seconds, in dB (-91 is digital silence).
    static double max_volume(const fs::path& file, double from, double to) {
        // volumedetect reports through FFmpeg's log on standard error, so the log level must not
        // be lowered here.
        const auto r =
            run("ffmpeg", {"-hide_banner", "-i", file.string(), "-vn", "-af",
                           "atrim=start=" + std::to_string(from) + ":end=" + std::to_string(to) + ",volumedetect", "-f",
                           "null", "-"});
        std::smatch m;
        if (!std::regex_search(r.err, m, std::regex("max_volume: (-?[0-9.]+|-inf) dB"))) return 0;
        // Minus infinity becomes -200, well under the -80 limit that the muted stretches are held
        // to.
        return m[1] == "-inf" ? -200 : std::stod(m[1]);
    }

    // One frame's pixels in a rectangle, as 8-bit grey.
    static std::string frame_region(const fs::path& file, double at, const project::Rect& r) {
        // Gives one byte per pixel, row by row, so pixel (x, y) of the region is at y * width + x.
        const auto out =
            run("ffmpeg", {"-hide_banner", "-ss", std::to_string(at), "-i", file.string(), "-frames:v", "1", "-vf",
                           "crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" +
                               std::to_string(r.x) + ":" + std::to_string(r.y),
                           "-pix_fmt", "gray", "-f", "rawvideo", "-"});
        return out.out;
    }
    static double mean_difference(const std::string& a, const std::string& b) {
        // Regions that are empty or differ in size give -1, which fails every "greater than" check
        // and keeps the division below from meeting zero.
        if (a.size() != b.size() || a.empty()) return -1;
        double sum = 0;
        // Plain char may be signed, in which case a grey of 200 would read as -56; both sides go
        // through unsigned char first.
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
        return sum / static_cast<double>(a.size());
    }
};

fs::path ExportRun::dir_, ExportRun::src_, ExportRun::music_, ExportRun::logo_, ExportRun::font_, ExportRun::captions_;

TEST_F(ExportRun, ClipOneLayer) {
    auto plan = clip_plan(src_.string(), {{1000, 2500}}, {layer("full", kFullSource, kFullCanvas)}, kFps);
    const auto out = export_to(*ffmpeg::build_clip_graph(plan), "clip-one");
    expect_shape(out, 1080, 1920, 1.5);
    EXPECT_GT(max_volume(out, 0.2, 1.3), -30);
}

TEST_F(ExportRun, ClipStackWithCutsMutesCaptionsAndLoudness) {
    // Two kept segments of 1 s are joined, so source time 2000 lands at 1000 in the file. The
    // camera is listed first but has the higher z.
    auto plan = clip_plan(src_.string(), {{0, 1000}, {2000, 3000}},
                          {layer("cam", kCamSource, kCamDest, 1), layer("game", kGameSource, kGameDest, 0)}, kFps);
    plan.blurred_background = true;
    plan.audio = output::AudioMix::make({audio_track(0, -6.0f), audio_track(1, 3.0f)});
    // The range keeps 500 to 1000 from the first segment and 2000 to 2300 from the second, which
    // meet at output 1.0.
    plan.audio.mute_ranges = {{500, 2300}};  // across the cut: output 0.5 .. 1.3
    plan.captions_path = captions_.string();
    const auto out = export_to(*ffmpeg::build_clip_graph(plan), "clip-stack");
    expect_shape(out, 1080, 1920, 2.0);
    // The windows stay 0.05 s or more inside each stretch, so that sound at a mute's edge does not
    // count.
    EXPECT_LT(max_volume(out, 0.55, 1.25), -80);
    EXPECT_GT(max_volume(out, 1.4, 1.9), -30);
    EXPECT_GT(max_volume(out, 0.05, 0.45), -30);
    // The captions are burned in where the document puts them.
    auto bare = plan;
    bare.captions_path.reset();
    const auto plain = export_to(*ffmpeg::build_clip_graph(bare), "clip-stack-bare");
    const project::Rect band{0, 1300, 1080, 200};
    EXPECT_GT(mean_difference(frame_region(out, 1.5, band), frame_region(plain, 1.5, band)), 2.0);
}

TEST_F(ExportRun, ProjectCameraOverGameplay) {
    // Both items cover the same 1500 ms on separate tracks, so the file lasts 1.5 s and not the
    // sum of the two.
    auto plan = project_plan(src_.string(),
                             {track({video_item("game", 0, 1500, kGameDest, kGameSource)}),
                              track({video_item("cam", 0, 1500, kCamDest, kCamSource)})},
                             kFps);
    const auto out = export_to(*ffmpeg::build_project_graph(plan), "project-stack");
    expect_shape(out, 1080, 1920, 1.5);
}

// The gap and the hidden track leave the file 2 s long; the muted ranges and
// the music follow the picture.
TEST_F(ExportRun, ProjectGapHiddenTrackMusicAndMutes) {
    // Visible items cover 0 to 1000 and 3000 to 4000. The hidden item lies wholly in between and
    // does not fill the gap, so project time 3000 lands at 1.0 in the file.
    auto p = project_plan(
        src_.string(),
        {track({video_item("a", 0, 1000, kFullCanvas), video_item("b", 3000, 1000, kFullCanvas, {}, 3000)}),
         track({video_item("h", 1000, 2000, kFullCanvas)}, false)},
        kFps);
    p.sources.push_back(output::OutputSource{music_.string(), music_.string(), output::SourceKind::Music});
    p.music = output::MusicPlan{music_.string(), -6.0f, false};
    p.audio.normalize = true;
    // The 2000 ms gap is taken off: 3300 becomes 1300 and 3700 becomes 1700.
    p.audio.mute_ranges = {{3300, 3700}};  // on the file: 1.3 .. 1.7
    const auto out = export_to(*ffmpeg::build_project_graph(p), "project-gap");
    expect_shape(out, 1080, 1920, 2.0);
    // Music is in this mix too, so silence here needs the mute to reach the music as well as the
    // clip's own sound.
    EXPECT_LT(max_volume(out, 1.35, 1.65), -80);
    EXPECT_GT(max_volume(out, 1.05, 1.25), -40);
    EXPECT_GT(max_volume(out, 0.2, 0.8), -40);
}

TEST_F(ExportRun, ProjectSpeedImageTitleAndDucking) {
    // Builds both plans from the same code, so the two exports differ in nothing but the title
    // track.
    const auto with_title = [&](bool title) {
        // The duration is time on the timeline: at speed 2.0 the item still lasts 1000 ms, and the
        // file is expected to last 1.0 s.
        std::vector<Track> tracks{track({video_item("v", 0, 1000, kFullCanvas, {}, 1000, 2.0f)}),
                                  track({image_item("logo", logo_.string(), 0, 1000, {100, 100, 200, 100}, true)})};
        if (title) tracks.push_back(track({title_item("t", kTitle, font_.string(), 0, 1000, {0, 1500, 1080, 200})}));
        auto p = project_plan(src_.string(), std::move(tracks), kFps);
        p.sources.push_back(output::OutputSource{logo_.string(), logo_.string(), output::SourceKind::Image});
        p.sources.push_back(output::OutputSource{music_.string(), music_.string(), output::SourceKind::Music});
        p.music = output::MusicPlan{music_.string(), -10.0f, true};
        p.audio = output::AudioMix::make({audio_track(0), audio_track(1, -3.0f)});
        return p;
    };
    // The caller writes each title to a file of its own.
    const fs::path text_file = dir_ / "título's [0].txt";
    const auto titled = with_title(true);
    // The text must come back exactly as given, with no escaping, because it is also the key that
    // leads to the title's file.
    ASSERT_EQ(ffmpeg::title_texts(titled), Strings{kTitle});
    write_file(text_file, kTitle);
    const auto out = export_to(*ffmpeg::build_project_graph(titled, {{kTitle, text_file.string()}}), "project-title");
    expect_shape(out, 1080, 1920, 1.0);
    const auto plain = export_to(*ffmpeg::build_project_graph(with_title(false)), "project-untitled");
    const project::Rect box{0, 1500, 1080, 200};
    EXPECT_GT(mean_difference(frame_region(out, 0.5, box), frame_region(plain, 0.5, box)), 5.0);
    // The image lands in its box.
    const project::Rect logo{120, 120, 160, 60};
    EXPECT_GT(mean_difference(frame_region(out, 0.5, logo), std::string(logo.width * logo.height, '\0')), 40.0);
}

// FFmpeg measures the titles, and one wider than its box is narrowed into
// it: its first and last letters (tall) lie inside the box at its two ends,
// the dots between them in the middle, nothing white beyond it.
TEST_F(ExportRun, ProjectTitleWiderThanItsBoxKeepsItsEnds) {
    const std::string wide = "W" + std::string(60, '.') + "W";
    const std::string narrow = "W.W";
    const project::Rect box{140, 1500, 800, 200};
    // The narrow title sits at the top of the canvas, away from the rows measured below, and
    // serves as the one that fits its box.
    auto plan = project_plan(
        src_.string(),
        {track({video_item("v", 0, 1000, kFullCanvas)}), track({title_item("t", wide, font_.string(), 0, 1000, box)}),
         track({title_item("n", narrow, font_.string(), 0, 1000, {0, 0, 800, 200})})},
        kFps);
    ffmpeg::TitleFiles files;
    for (const auto& [text, name] : {std::pair{wide, "ancho's.txt"}, std::pair{narrow, "estrecho.txt"}}) {
        write_file(dir_ / name, text);
        files.emplace(text, (dir_ / name).string());
    }
    // The order is measure, read, build: the looks name what to measure, FFmpeg's log gives the
    // widths, and the graph takes them keyed by look. The assertions below expect the wide title
    // first.
    const auto looks = ffmpeg::title_looks(plan);
    ASSERT_EQ(looks.size(), 2u);
    const auto measured = run("ffmpeg", ffmpeg::title_measure_args(looks, files));
    ASSERT_TRUE(measured.status.success()) << measured.err;
    const auto widths = ffmpeg::read_title_widths(looks, measured.err);
    ASSERT_EQ(widths.size(), 2u) << measured.err;
    // More than 1600 pixels for a box of 800, so the title has to shrink to less than half its
    // width.
    EXPECT_GT(widths.at(looks[0]), 2u * box.width);
    EXPECT_GT(widths.at(looks[1]), 100u);
    EXPECT_LT(widths.at(looks[1]), 800u);

    // Over black, so that white is the title's fill alone.
    plan.tracks.erase(plan.tracks.begin());
    const auto out = export_to(*ffmpeg::build_project_graph(plan, files, widths), "project-wide-title");
    // Spans the full canvas width, so a column here is a canvas column and anything painted
    // outside the box would show.
    const project::Rect band{0, box.y, 1080, box.height};
    const std::string grey = frame_region(out, 0.5, band);
    // Stops the test on a short frame, since the lookups below index the pixels without a bounds
    // check.
    ASSERT_EQ(grey.size(), std::size_t{band.width} * band.height);
    const auto lit = [&](int x, int y) { return static_cast<unsigned char>(grey[y * band.width + x]) > 160; };
    // How many rows the white in columns [from, to) spans.
    const auto height = [&](int from, int to) {
        // Starts with top below the last row and bottom above the first, so columns with nothing
        // lit give 0. Rows 20 to 89 give 70.
        int top = static_cast<int>(band.height), bottom = -1;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < static_cast<int>(band.height); ++y)
                if (lit(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
        return bottom < 0 ? 0 : bottom - top + 1;
    };
    // The outermost lit columns; both stay at -1 if nothing is lit, which then fails the first
    // check.
    int first = -1, last = -1;
    for (int x = 0; x < static_cast<int>(band.width); ++x)
        if (height(x, x + 1) > 0) {
            if (first < 0) first = x;
            last = x;
        }
    // With the box from 140 to 940, the first lit column must fall in 137 to 152 and the last in
    // 928 to 943.
    EXPECT_GE(first, box.x - 3);
    EXPECT_LE(first, box.x + 12);
    EXPECT_LE(last, box.x + static_cast<int>(box.width) + 3);
    EXPECT_GE(last, box.x + static_cast<int>(box.width) - 12);
    // A W stands several times as tall as the dots between.
    EXPECT_GT(height(first, first + 20), 50);
    EXPECT_GT(height(last - 19, last + 1), 50);
    // Columns 340 to 740, well away from both end letters, hold only dots.
    EXPECT_LT(height(box.x + 200, box.x + 600), 25);
}

TEST_F(ExportRun, ComposedProjectAtAnotherSize) {
    // Starts from an export request and not a ready plan, so compose_output is exercised along
    // with the graph.
    output::ProjectExportRequest r;
    r.source_path = src_.string();
    project::ItemDto item;
    item.id = "v";
    item.kind = project::VideoKindDto{"principal", 0};
    item.duration_ms = 3000;
    item.dest = {0, 0, 1080, 1920};
    // A centred square of the 1920 wide source: (1920 - 1080) / 2 = 420.
    item.source_rect = project::RectDto{420, 0, 1080, 1080};
    r.project.tracks.push_back(project::TrackDto{{item}, true});
    r.segments = {{0, 1000}, {2000, 3000}};
    r.mute_ranges = {{2200, 2600}};  // on the file: 1.2 .. 1.6
    // The second track is muted, so the sound expected after the muted range has to come from the
    // first.
    r.audio_tracks = {output::AudioTrackDto{0, "A", false, 0.0f}, output::AudioTrackDto{1, "B", true, 0.0f}};
    r.fps = kFps;
    r.output_size = "720p";
    r.normalize = false;
    // The path is only a placeholder, as export_to replaces it; naming the encoder keeps the test
    // independent of the machine's hardware.
    const auto plan = output::compose_output(r, "out.mp4", ffmpeg::EncoderKind::Libx264);
    ASSERT_TRUE(plan);
    const auto out = export_to(*ffmpeg::build_project_graph(*plan), "project-720");
    // The item was placed on a 1080x1920 canvas, and the file is two thirds of that in each
    // direction.
    expect_shape(out, 720, 1280, 2.0);
    EXPECT_LT(max_volume(out, 1.25, 1.55), -80);
    EXPECT_GT(max_volume(out, 1.65, 1.95), -30);
}

}  // namespace

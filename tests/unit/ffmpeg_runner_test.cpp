// The FFmpeg runner on real encodes, and on stand-ins where FFmpeg cannot be
// made to misbehave on purpose.

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "json/read.h"
#include "media/ffmpeg_runner.h"
#include "support/media_fixture.h"
#include "platform/dialogs.h"
#include "testbed/read_file.h"
#include "support/time_scale.h"

using namespace cvt;
using cvt::testing::make_media;
using cvt::testing::TempDir;
using cvt::testing::write_script;
using app::media::EncoderKind;

namespace {

// One emitted event, with the payload already taken apart into its two fields.
struct Event {
    std::string name;
    double percent = 0;
    std::string stage;
};

// An application whose events are recorded.
struct Recorder {
    // Guards events, because a test may look at them from another thread while the run is still
    // emitting. Both members are declared before app, whose callback uses them, so they are built
    // earlier and destroyed later.
    std::mutex m;
    std::vector<Event> events;
    app::App app{
        std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
        [this](std::string_view name, const std::string& payload) {
            auto v = json::parse(payload);
            // A failed ASSERT only leaves the callback: the event is not recorded, the test is
            // marked failed, and the run carries on.
            ASSERT_TRUE(v) << payload;
            std::lock_guard lk(m);
            events.push_back({std::string(name), v->find("percent")->as_number(), v->find("stage")->as_string()});
        }};
    // Shared with the runner, which keeps the running child process here; it has its own mutex,
    // separate from m.
    app::ExportState state;
};

// The graph passed in must name its outputs [outv] and [ca], since those are the labels mapped
// into the file.
std::vector<std::string> encode_args(const std::string& in, const std::string& out, const std::string& graph) {
    auto enc = ffmpeg::encoder_args(EncoderKind::Libx264, 30);
    std::vector<std::string> a{"-hide_banner", "-y",   "-i",     in,     "-filter_complex",
                               graph,          "-map", "[outv]", "-map", "[ca]"};
    a.insert(a.end(), enc.begin(), enc.end());
    // Progress goes to standard output as key=value lines, and -nostats keeps the periodic status
    // line out of standard error, where the runner looks for its error text. The output path has
    // to come last, after the options that apply to it.
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-progress", "pipe:1", "-nostats", out});
    return a;
}

}  // namespace

TEST(ProgressLines, AnswersAsJson) {
    // A whole number keeps its decimal, 0.0 and not 0.
    EXPECT_EQ(app::media::progress_json({0.0, "Listo"}), R"({"percent":0.0,"stage":"Listo"})");
    // JSON cannot express NaN, so it is written as null and the line stays valid.
    EXPECT_EQ(app::media::progress_json({std::nan(""), "x"}), R"({"percent":null,"stage":"x"})");
}

TEST(MoveGraphToFile, ScriptOptionFollowsTheFfmpegVersion) {
    // Two graphs on purpose: only the first is moved to a file, the second stays inline with its
    // argument.
    const std::vector<std::string> args{"-i", "a.mp4", "-filter_complex", "[0:v]null[outv]", "-filter_complex",
                                        "x",  "o.mp4"};
    // An unknown version is treated like a recent one and gets the newer spelling.
    for (auto [major, option] : {std::pair<std::optional<int>, const char*>{5, "-filter_complex_script"},
                                 {7, "-/filter_complex"},
                                 {std::nullopt, "-/filter_complex"}}) {
        auto r = app::media::move_graph_to_file(args, major);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->script);
        EXPECT_EQ(r->args, (std::vector<std::string>{"-i", "a.mp4", option, r->script->path().string(),
                                                     "-filter_complex", "x", "o.mp4"}));
        EXPECT_EQ(cvt::test::slurp(r->script->path()), "[0:v]null[outv]");
    }
    // With no graph there is nothing to move: the arguments come back unchanged and no script file
    // is made.
    auto none = app::media::move_graph_to_file({"-i", "a"});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->script);
    EXPECT_EQ(none->args, (std::vector<std::string>{"-i", "a"}));
    // The option is the last argument, so there is no value after it to move; this is an error,
    // not an empty graph.
    auto dangling = app::media::move_graph_to_file({"-i", "a", "-filter_complex"});
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error(), "FFmpeg recibió -filter_complex sin un grafo");
}

TEST(FfmpegRunner, RealEncodeEmitsOrderedProgress) {
    TempDir d;
    const std::string src = (d / "src.mp4").string();
    // Picture and tone both last 3 s, matching the 3000 ms given to the runner below as the length
    // that percentages are measured against.
    make_media({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "mpeg4",
                "-c:a", "aac", "-shortest", src});
    const std::string out = (d / "out.mp4").string();
    Recorder rec;
    auto r = app::media::run_ffmpeg_with_progress(rec.app, rec.state, "ffmpeg",
                                                  encode_args(src, out, "[0:v]scale=180:320[outv];[0:a]anull[ca]"),
                                                  3000, EncoderKind::Libx264);
    ASSERT_TRUE(r) << r.error();
    // The run itself does not report 100%; the caller announces completion once it has succeeded.
    // This adds the last event checked below.
    app::media::emit_export_done(rec.app);
    // The child must be cleared after the run, or a later cancel could act on a process that has
    // already ended.
    EXPECT_FALSE(rec.state.child);
    EXPECT_GT(std::filesystem::file_size(out), 1000u);
    // The graph's script file is gone with the run.
    EXPECT_TRUE(std::filesystem::is_empty(*app::media::private_temp_dir()));

    // At least the starting event, one progress event and the final one; the loop and the calls to
    // front() and back() need them.
    ASSERT_GE(rec.events.size(), 3u);
    EXPECT_EQ(rec.events.front().stage, "Codificando con libx264…");
    EXPECT_EQ(rec.events.front().percent, 0.0);
    double last = 0;
    // Skips the first and last events, which have their own stage texts.
    for (std::size_t i = 1; i + 1 < rec.events.size(); ++i) {
        const auto& e = rec.events[i];
        EXPECT_EQ(e.name, "export://progress");
        // Equal values are allowed, but the bar must not move backwards.
        EXPECT_GE(e.percent, last);
        // Progress stops at 99, so that 100 appears only when the export is done.
        EXPECT_LE(e.percent, 99.0);
        // The text shows the rounded percentage while the event keeps the exact one: 66.6 reads as
        // 67%.
        EXPECT_EQ(e.stage, "Exportando… " + std::to_string(static_cast<int>(std::nearbyint(e.percent))) + "%");
        last = e.percent;
    }
    EXPECT_GT(last, 50.0);
    EXPECT_EQ(rec.events.back().percent, 100.0);
    EXPECT_EQ(rec.events.back().stage, "Listo");
}

// The answer is the last line of standard error. When that gives no text, the exit code is
// reported instead, and a program that cannot be started has a message of its own.
TEST(FfmpegRunner, FailureAnswersTheLastErrorLine) {
    TempDir d;
    Recorder rec;
    // A real FFmpeg that cannot open its input.
    auto r = app::media::run_ffmpeg_with_progress(rec.app, rec.state, "ffmpeg",
                                                  {"-hide_banner", "-i", (d / "none.mp4").string(), "-f", "null", "-"},
                                                  1000, EncoderKind::Libx264);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (d / "none.mp4").string() + ": No such file or directory");

    // The trailing \r\n is trimmed from the answer. In the second case the last line is blank, and
    // the runner falls back to the exit code without going back to "first".
    const struct {
        const char* script;
        const char* answer;
    } cases[] = {
        {"echo 'first' >&2; printf 'last line\\r\\n' >&2; exit 1", "last line"},
        {"echo 'first' >&2; echo >&2; exit 1", "FFmpeg falló con código 1"},
        {"exit 3", "FFmpeg falló con código 3"},
    };
    for (const auto& c : cases) {
        write_script(d / "ffmpeg", c.script);
        auto rr = app::media::run_ffmpeg_with_progress(rec.app, rec.state, (d / "ffmpeg").string(), {}, 1000,
                                                       EncoderKind::Libx264);
        ASSERT_FALSE(rr);
        EXPECT_EQ(rr.error(), c.answer);
    }
    // No process exists in this case, so there is neither output nor exit code; the system's
    // reason is passed on.
    auto missing =
        app::media::run_ffmpeg_with_progress(rec.app, rec.state, (d / "nope").string(), {}, 1000, EncoderKind::Libx264);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No se pudo lanzar FFmpeg: No such file or directory");
}

TEST(FfmpegRunner, MegabytesOnStandardErrorDoNotStallIt) {
    TempDir d;
    // 2 MB of log before any progress, then progress and 2 MB more: a runner
    // that read its error pipe only at the end would wait forever.
    write_script(d / "ffmpeg",
                 "head -c 2000000 /dev/zero | tr '\\0' 'e' | fold -w 100 >&2\n"
                 "echo out_time_us=500000\n"
                 "head -c 2000000 /dev/zero | tr '\\0' 'e' | fold -w 100 >&2\n"
                 "echo 'done' >&2; exit 0");
    Recorder rec;
    // A pipe holds only a limited amount, and a child blocks on writing once it is full. The
    // runner must therefore drain standard error while it waits for progress on standard output.
    auto r =
        app::media::run_ffmpeg_with_progress(rec.app, rec.state, (d / "ffmpeg").string(), {}, 1000, EncoderKind::Nvenc);
    ASSERT_TRUE(r) << r.error();
    // One starting event and one progress event: 500000 µs is 500 ms of the 1000 ms total, so 50%.
    // The closing line on standard error is no fault, because the exit code is 0.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].stage, "Codificando con h264_nvenc…");
    EXPECT_EQ(rec.events[1].stage, "Exportando… 50%");
}

TEST(FfmpegRunner, CancelThroughTheStateEndsTheEncode) {
    TempDir d;
    // The sleep is a child of the script's shell and inherits its pipes. Killing only the shell
    // would leave them open for up to 30 s, which is why the whole process tree is ended below.
    write_script(d / "ffmpeg", "echo 'working' >&2; echo out_time_us=1000; sleep 30 & wait");
    Recorder rec;
    // The run blocks the test's own thread, so the cancel has to come from a second one.
    std::thread canceller([&] {
        // Bounded to 500 waits of 10 ms, about 5 s, so that join() returns even if no progress
        // arrives.
        for (int i = 0; i < 500; ++i) {
            bool progressed = false;
            {
                std::lock_guard lk(rec.m);
                progressed = rec.events.size() >= 2;  // the error line is written by then
            }
            if (progressed) {
                // Taken only after rec.m has been released, so the two locks are not held together
                // here. It stays held from the check through the kill and the reset, so nobody
                // else using this lock can change the child in between.
                std::lock_guard lk(rec.state.m);
                if (rec.state.child) {
                    platform::kill_process_tree(rec.state.child->pid);
                    rec.state.child.reset();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto start = std::chrono::steady_clock::now();
    auto r = app::media::run_ffmpeg_with_progress(rec.app, rec.state, (d / "ffmpeg").string(), {}, 1000,
                                                  EncoderKind::Libx264);
    canceller.join();
    // Well under the script's 30 s sleep, so passing shows that the cancel ended the run and not
    // the script itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, cvt::test::scaled(std::chrono::seconds(10)));
    ASSERT_FALSE(r);
    // A cancelled run is answered like any other failure, with the last line written to standard
    // error.
    EXPECT_EQ(r.error(), "working");
    EXPECT_FALSE(rec.state.child);
}

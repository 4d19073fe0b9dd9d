// The FFmpeg children of a batch montage in-process, with the real FFmpeg:
// the trim of a moment's window, the export of a clip and its one retry on
// the processor's encoder, their progress events, the cancel through the
// dispatcher (the running FFmpeg killed at once, under the state's lock),
// the end of a batch, the watcher beside a range download, and the readers
// fed outputs no FFmpeg should write.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "batch/batch.h"
#include "batch/ffmpeg_lines.h"
#include "dispatcher.h"
#include "json/read.h"
#include "json/value.h"
#include "media/tools.h"
#include "support/media_fixture.h"
#include "output/export_request.h"
#include "platform/dialogs.h"
#include "platform/job.h"
#include "platform/process.h"
#include "support/json_doc.h"
#include "support/proc_inspect.h"
#include "support/requirements.h"
#include "support/shared_media.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cvt;
using app::batch::ProgressContext;

struct Event {
    std::string stage;
    double percent = 0;
    std::uint64_t index = 0, total = 0;
    std::string title;
    bool has_result = false;
};

// Every "montage://progress" the application sends, in order.
struct Events {
    std::mutex m;
    std::vector<Event> list;
    std::vector<std::string> others;  // events of any other name

    void add(std::string_view name, const std::string& payload) {
        std::lock_guard lk(m);
        if (name != "montage://progress") {
            others.emplace_back(name);
            return;
        }
        auto v = test::doc(payload);
        Event e;
        e.stage = v.find("stage")->as_string();
        e.percent = v.find("percent")->as_number();
        e.index = v.find("index")->as_uint();
        e.total = v.find("total")->as_uint();
        e.title = v.find("title")->as_string();
        e.has_result = !v.find("result")->is_null();
        list.push_back(std::move(e));
    }
    std::vector<Event> take() {
        std::lock_guard lk(m);
        return std::exchange(list, {});
    }
    std::size_t size() {
        std::lock_guard lk(m);
        return list.size();
    }
};

// The command lines of every FFmpeg this process starts while it watches,
// looked at every millisecond (a failing encoder lives a few dozen).
class FfmpegWatch {
public:
    FfmpegWatch() : t_([this] { loop(); }) {}
    ~FfmpegWatch() { stop(); }
    void stop() {
        stop_ = true;
        if (t_.joinable()) t_.join();
    }
    // Distinct children in order of first sight, each with the time it was seen.
    struct Seen {
        std::string cmdline;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen() {
        std::lock_guard lk(m_);
        return seen_;
    }

private:
    void loop() {
        std::set<std::string> known;
        while (!stop_) {
            std::vector<std::string> now;
            try {
                now = test::child_cmdlines();
            } catch (const std::exception&) {
                // A child that ended while being read: look again.
            }
            for (auto& c : now) {
                const std::string program = c.substr(0, c.find('\0'));
                if (fs::path(program).filename() != "ffmpeg" || !known.insert(c).second) continue;
                std::lock_guard lk(m_);
                seen_.push_back({c, std::chrono::steady_clock::now()});
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<Seen> seen_;
    std::thread t_;
};

bool mentions(const std::string& cmdline, const std::string& word) {
    std::string spaced = cmdline;
    std::replace(spaced.begin(), spaced.end(), '\0', ' ');
    return (" " + spaced + " ").find(" " + word + " ") != std::string::npos;
}

double probe_seconds(const fs::path& file, const char* entries) {
    auto r = platform::run_captured("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                                                "-of", "default=nw=1:nk=1", file.string()});
    if (!r || !r->status.success()) return -1;
    return std::stod(r->out);
}

std::string probe_size(const fs::path& file) {
    auto r = platform::run_captured("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=width,height", "-of", "csv=p=0", file.string()});
    return r && r->status.success() ? r->out : "";
}

// The stand-in for a broadcast recording: 80 s with sound at 24 frames a
// second, small enough that the trims of a minute stay quick (the trim
// encodes every frame). Made once per run.
const fs::path& recording() {
    static cvt::testing::TempDir holder;  // removed when the test program ends
    static fs::path path;
    if (path.empty()) {
        path = holder.path / "directo.mp4";
        EXPECT_TRUE(test::shared_ffmpeg_output(
            {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=24:d=80", "-f", "lavfi", "-i", "sine=frequency=440:duration=80",
             "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"},
            path));
    }
    return path;
}

// A 4 s source for the exports.
const fs::path& short_source() {
    static cvt::testing::TempDir holder;  // removed when the test program ends
    static fs::path path;
    if (path.empty()) {
        path = holder.path / "origen.mp4";
        EXPECT_TRUE(test::shared_ffmpeg_output(
            {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=4", "-f", "lavfi", "-i", "sine=frequency=330:duration=4",
             "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"},
            path));
    }
    return path;
}

output::ProjectExportRequest clip_request(const fs::path& source, std::uint64_t length_ms) {
    const std::string len = std::to_string(length_ms);
    const std::string text =
        R"({"source_path":)" + json::to_compact(json::Value::string(source.string())) +
        R"(,"project":{"tracks":[{"items":[{"id":"v","kind":{"type":"video","source_id":"principal","source_in_ms":0},)"
        R"("start_ms":0,"duration_ms":)" +
        len + R"(,"dest":{"x":0,"y":0,"width":1080,"height":1920}}],"visible":true}]},)" +
        R"("segments":[{"start_ms":0,"end_ms":)" + len +
        R"(}],"audio_tracks":[],"normalize":true,"fps":30,"quality":30,"output_size":"1080p"})";
    auto r = json::read_value<output::ProjectExportRequest>(test::doc(text));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : output::ProjectExportRequest{};
}

class BatchFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(test::have_program("ffmpeg") && test::have_program("ffprobe"), "ffmpeg/ffprobe (not on the PATH)");
        app_ = std::make_unique<app::App>(std::make_unique<platform::ScriptedDialogs>(),
                                          [this](std::string_view n, const std::string& p) { events.add(n, p); });
        ctx.app = app_.get();
        ctx.title = "Jugada";
        ctx.index = 1;
        ctx.total = 3;
        // A batch runs, as run_montage_batch leaves the state.
        std::lock_guard lk(st().m);
        st().running = true;
        st().cancel = false;
    }

    app::MontageState& st() { return app_->montage_state(); }
    std::string cancel() {
        std::string out;
        app::command_dispatcher(*app_, "cancel_montage_batch", json::Value::object(),
                                [&](app::Answer r) { out = r ? *r : "ERR " + r.error(); });
        return out;
    }
    std::optional<pid_t> child_in_slot() {
        std::lock_guard lk(st().m);
        if (!st().child) return std::nullopt;
        return st().child->pid;
    }
    // Waits until the running step has sent a progress event and its child is in the slot.
    pid_t wait_for_running_child(std::future<tl::expected<void, std::string>>& run) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (run.wait_for(0ms) == std::future_status::ready) break;
            if (auto pid = child_in_slot(); pid && events.size() > 0) return *pid;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no FFmpeg ran long enough to be cancelled";
        return 0;
    }

    cvt::testing::TempDir tmp;
    Events events;
    std::unique_ptr<app::App> app_;
    ProgressContext ctx;
};

void expect_stage(const std::vector<Event>& evs, std::string_view stage) {
    ASSERT_FALSE(evs.empty());
    double last = 0;
    for (const auto& e : evs) {
        EXPECT_EQ(e.stage, stage);
        EXPECT_EQ(e.index, 1u);
        EXPECT_EQ(e.total, 3u);
        EXPECT_EQ(e.title, "Jugada");
        EXPECT_FALSE(e.has_result);
        EXPECT_GE(e.percent, last);
        EXPECT_LE(e.percent, 99.0);
        last = e.percent;
    }
}

TEST_F(BatchFfmpeg, TrimsSixtySecondsWithProgressIntoItsReservedFile) {
    const fs::path out = tmp.path / "origen.partial.mp4";
    // The clip reserves the name first: the trim writes into that empty file.
    std::ofstream(out, std::ios::binary).flush();
    auto args = cvt::batch::batch_trim_args(recording().string(), 20000, 80000, out.string());
    auto r = app::batch::run_batch_trim(st(), "ffmpeg", args, 60000, ctx);
    ASSERT_TRUE(r) << r.error();
    const double seconds = probe_seconds(out, "stream=duration");
    EXPECT_NEAR(seconds, 60.0, 1.0 / 24) << "one frame at 24 fps";
    auto trim_events = events.take();
    expect_stage(trim_events, app::batch::kTrimStage);
    EXPECT_GE(trim_events.back().percent, 90.0);
    EXPECT_FALSE(child_in_slot());

    // The export starts its own stage from the beginning.
    const fs::path clip = tmp.path / "clip.partial.mp4";
    auto e = app::batch::export_batch_clip(st(), "ffmpeg", ffmpeg::EncoderKind::Libx264, clip_request(out, 2000),
                                           clip.string(), ctx);
    ASSERT_TRUE(e) << e.error();
    auto export_events = events.take();
    expect_stage(export_events, app::batch::kExportStage);
    EXPECT_LT(export_events.front().percent, trim_events.back().percent);
    EXPECT_EQ(probe_size(clip), "1080,1920\n");
}

TEST_F(BatchFfmpeg, FailureNamesTheInputAsGiven) {
    const fs::path missing = tmp.path / "no-está.mp4";
    const fs::path out = tmp.path / "origen.partial.mp4";
    auto r = app::batch::run_batch_trim(
        st(), "ffmpeg", cvt::batch::batch_trim_args(missing.string(), 0, 2000, out.string()), 2000, ctx);
    ASSERT_FALSE(r);
    const std::string prefix = "FFmpeg no terminó el clip: ";
    ASSERT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    // Not the "file:" address FFmpeg was given.
    EXPECT_NE(r.error().find(missing.string() + ": No such file or directory"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("file:"), std::string::npos) << r.error();
}

TEST_F(BatchFfmpeg, GraphicsEncoderFailureIsRetriedOnceOnTheProcessor) {
    const fs::path clip = tmp.path / "clip.partial.mp4";
    auto req = clip_request(short_source(), 4000);

    // This machine has no such card: the run on it fails by itself.
    auto alone =
        app::batch::run_batch_export(st(), req, clip.string(), std::nullopt, "ffmpeg", ctx, ffmpeg::EncoderKind::Nvenc);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().rfind("FFmpeg no terminó el clip: ", 0), 0u) << alone.error();
    fs::remove(clip);
    (void)events.take();

    FfmpegWatch watch;
    auto r = app::batch::export_batch_clip(st(), "ffmpeg", ffmpeg::EncoderKind::Nvenc, req, clip.string(), ctx);
    watch.stop();
    ASSERT_TRUE(r) << r.error();
    auto seen = watch.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(mentions(seen[0].cmdline, "h264_nvenc"));
    EXPECT_TRUE(mentions(seen[1].cmdline, "libx264"));
    // No stage of its own: only the export's progress.
    expect_stage(events.take(), app::batch::kExportStage);
    EXPECT_EQ(probe_size(clip), "1080,1920\n");
    EXPECT_NEAR(probe_seconds(clip, "stream=duration"), 4.0, 0.1);
}

TEST_F(BatchFfmpeg, CancelWithNothingRunningChangesNothing) {
    {
        std::lock_guard lk(st().m);
        st().running = false;
    }
    EXPECT_EQ(cancel(), "false");
    {
        std::lock_guard lk(st().m);
        EXPECT_FALSE(st().cancel);
        st().running = true;
    }
    EXPECT_TRUE(app::batch::check_batch_cancelled(st()));
    const fs::path out = tmp.path / "origen.partial.mp4";
    auto r = app::batch::run_batch_trim(
        st(), "ffmpeg", cvt::batch::batch_trim_args(short_source().string(), 0, 2000, out.string()), 2000, ctx);
    EXPECT_TRUE(r) << r.error();
}

TEST_F(BatchFfmpeg, CancelledBeforeTheChildStartsRunsNothing) {
    {
        std::lock_guard lk(st().m);
        st().cancel = true;
    }
    const fs::path out = tmp.path / "origen.partial.mp4";
    const auto trim = cvt::batch::batch_trim_args(short_source().string(), 0, 2000, out.string());
    const auto request = clip_request(short_source(), 2000);
    FfmpegWatch watch;
    auto r = app::batch::run_batch_trim(st(), "ffmpeg", trim, 2000, ctx);
    auto e = app::batch::export_batch_clip(st(), "ffmpeg", ffmpeg::EncoderKind::Nvenc, request, out.string(), ctx);
    watch.stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Lote cancelado.");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Lote cancelado.");
    EXPECT_TRUE(watch.seen().empty());
    EXPECT_FALSE(fs::exists(out));
}

// A cancel while FFmpeg works: the answer, the process gone before the next
// poll would have seen it, and no FFmpeg started afterwards.
TEST_F(BatchFfmpeg, CancelKillsTheRunningChildAtOnce) {
    struct Step {
        const char* name;
        std::function<tl::expected<void, std::string>(const fs::path&)> run;
    };
    const std::vector<Step> steps = {
        {"trim",
         [this](const fs::path& out) {
             return app::batch::run_batch_trim(
                 st(), "ffmpeg", cvt::batch::batch_trim_args(recording().string(), 20000, 80000, out.string()), 60000,
                 ctx);
         }},
        {"export on the processor",
         [this](const fs::path& out) {
             return app::batch::export_batch_clip(st(), "ffmpeg", ffmpeg::EncoderKind::Libx264,
                                                  clip_request(recording(), 60000), out.string(), ctx);
         }},
        // The graphics run fails at once; the cancel lands in the retry,
        // which must then be the last FFmpeg.
        {"export after a graphics failure",
         [this](const fs::path& out) {
             return app::batch::export_batch_clip(st(), "ffmpeg", ffmpeg::EncoderKind::Nvenc,
                                                  clip_request(recording(), 60000), out.string(), ctx);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        {
            std::lock_guard lk(st().m);
            st().cancel = false;
        }
        (void)events.take();
        const fs::path out = tmp.path / (std::string(step.name) + ".mp4");
        FfmpegWatch watch;
        auto run = std::async(std::launch::async, [&] { return step.run(out); });
        const pid_t pid = wait_for_running_child(run);
        ASSERT_NE(pid, 0);

        const auto cancelled_at = std::chrono::steady_clock::now();
        EXPECT_EQ(cancel(), "true");
        {
            // Killed by the cancel itself: it ends while the run, which
            // needs this lock to poll, is held off.
            std::lock_guard lk(st().m);
            EXPECT_TRUE(test::ends_soon(pid, 2s));
        }
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
        auto r = run.get();
        watch.stop();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Lote cancelado.");
        for (const auto& s : watch.seen()) EXPECT_LT(s.at, cancelled_at) << "started after the cancel: " << s.cmdline;
        EXPECT_FALSE(child_in_slot());
    }
}

TEST_F(BatchFfmpeg, ThePollWaitsForTheLockAKillHolds) {
    const fs::path out = tmp.path / "origen.partial.mp4";
    auto run = std::async(std::launch::async, [&] {
        return app::batch::run_batch_trim(
            st(), "ffmpeg", cvt::batch::batch_trim_args(recording().string(), 0, 60000, out.string()), 60000, ctx);
    });
    const pid_t pid = wait_for_running_child(run);
    ASSERT_NE(pid, 0);
    {
        // What the cancel does, but holding the lock well past a poll.
        std::lock_guard lk(st().m);
        st().cancel = true;
        platform::kill_process_tree(pid);
        EXPECT_TRUE(test::ends_soon(pid, 2s));
        EXPECT_EQ(run.wait_for(350ms), std::future_status::timeout) << "the run saw the end without the lock";
    }
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Lote cancelado.");
}

TEST_F(BatchFfmpeg, FinishKillsAChildLeftInTheSlot) {
    auto child = platform::Job::start({.program = "sleep",
                                       .args = {"30"},
                                       .bound = platform::UntilCancel{},
                                       .out = platform::JobOutput::null(),
                                       .err = platform::JobOutput::null()});
    ASSERT_TRUE(child) << child.error();
    {
        std::lock_guard lk(st().m);
        st().child = child->ref();
        st().cancel = true;
    }
    app::batch::finish_montage_batch(st());
    EXPECT_TRUE(test::ends_soon(child->pid(), 500ms));
    std::lock_guard lk(st().m);
    EXPECT_FALSE(st().child);
    EXPECT_FALSE(st().running);
    EXPECT_TRUE(st().cancel) << "kept until the next batch starts";
}

TEST_F(BatchFfmpeg, WatcherCancelsTheDownloadOnlyOnceTheBatchIsCancelled) {
    app::VodDownloadState& vod = app_->vod_download_state();
    vod.running = true;  // a range download is under way
    std::atomic<bool> finished{false};
    std::thread watcher([&] { app::batch::batch_cancel_watcher(finished, st(), *app_); });
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(vod.cancel.load());

    {
        std::lock_guard lk(st().m);
        st().cancel = true;
    }
    const auto from = std::chrono::steady_clock::now();
    while (!vod.cancel.load() && std::chrono::steady_clock::now() - from < 1s) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(vod.cancel.load());
    EXPECT_LT(std::chrono::steady_clock::now() - from, cvt::test::scaled(150ms));

    const auto finish_at = std::chrono::steady_clock::now();
    finished = true;
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - finish_at, cvt::test::scaled(150ms));

    // Started after the download has returned: nothing to do.
    vod.cancel = false;
    std::thread late([&] { app::batch::batch_cancel_watcher(finished, st(), *app_); });
    late.join();
    EXPECT_FALSE(vod.cancel.load());
    vod.running = false;
}

// ---- outputs no FFmpeg should write -----------------------------------------

// Writes `data` into a pipe on a thread of its own and hands over the
// reading end; the writer's join proves the reader read to the end.
struct Feed {
    platform::UniqueFd read_end;
    std::thread writer;
    explicit Feed(std::string data) {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        read_end = platform::UniqueFd(p[0]);
        writer = std::thread(
            [w = platform::UniqueFd(p[1]), data = std::move(data)] { (void)platform::write_all(w.get(), data); });
    }
    ~Feed() {
        if (writer.joinable()) writer.join();
    }
};

TEST_F(BatchFfmpeg, ProgressReaderSkipsWhatItCannotUseAndReadsToTheEnd) {
    std::string data;
    data += std::string(3 << 20, 'x') + "\n";                   // megabytes on one line
    data += "out_time_us=" + std::string(2 << 20, '7') + "\n";  // a number cut by the bound
    data += "\xff\xfe\xfd garbage \x80\n";                      // not UTF-8
    data += "out_time_us=30000000\r\n";
    data += "out_time_us=+45000000\n";
    data += "out_time_us=-1\nout_time_us=abc\nout_time_us=99999999999999999999\n";
    data += "out_time_us=120000000";  // the last line, unterminated
    Feed feed(data);
    app::batch::batch_export_progress(std::move(feed.read_end), ctx, 60000);
    feed.writer.join();
    auto evs = events.take();
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_DOUBLE_EQ(evs[0].percent, 50.0);
    EXPECT_DOUBLE_EQ(evs[1].percent, 75.0);
    EXPECT_DOUBLE_EQ(evs[2].percent, 99.0);
    for (const auto& e : evs) EXPECT_EQ(e.stage, app::batch::kExportStage);
}

TEST_F(BatchFfmpeg, ErrorTailIsBoundedWhateverArrives) {
    std::string data(6 << 20, '\xff');  // megabytes of broken text without a line end
    data += "\n";
    for (int i = 1; i <= 40; ++i) data += "error " + std::to_string(i) + "\n";
    Feed feed(data);
    const std::string tail = app::batch::batch_stderr_tail(std::move(feed.read_end));
    feed.writer.join();
    std::string expected;
    for (int i = 29; i <= 40; ++i) expected += (i > 29 ? "\n" : "") + std::string("error ") + std::to_string(i);
    EXPECT_EQ(tail, expected);

    Feed silent("");
    EXPECT_EQ(app::batch::batch_stderr_tail(std::move(silent.read_end)), "");
}

}  // namespace

// Cancelling a running export in-process: the export command runs on the
// blocking pool while cancel_export comes from another thread, as from the
// page. The cancel is answered as such, never retried on another encoder,
// and leaves neither a half-written file nor a damaged earlier one.

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "media/tools.h"
#include "support/media_fixture.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "testbed/env_guard.h"
#include "testbed/read_file.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;

struct ExportRun {
    std::mutex m;
    std::condition_variable cv;
    std::optional<app::Answer> answer;
    std::vector<std::string> stages;
};

std::string call_sync(app::App& a, const std::string& name) {
    std::string out;
    app::command_dispatcher(a, name, json::Value::object(), [&](app::Answer r) { out = r ? *r : "ERR " + r.error(); });
    return out;
}

// Starts export_project on `out`, cancels as soon as its FFmpeg runs, and
// answers what the export answered plus the stages it reported.
void export_and_cancel(const fs::path& src, const fs::path& out, ExportRun& run) {
    const std::string dialog = "\"" + out.string() + "\"";
    app::App a(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{dialog}),
               [&](std::string_view event, const std::string& payload) {
                   if (event != "export://progress") return;
                   auto v = json::parse(payload);
                   std::lock_guard lk(run.m);
                   run.stages.push_back(v->find("stage")->as_string());
               });
    EXPECT_EQ(call_sync(a, "cancel_export"), "false");

    const std::string request =
        R"({"request":{"source_path":)" + json::to_compact(json::Value::string(src.string())) +
        R"(,"project":{"tracks":[{"items":[{"id":"v","kind":{"type":"video","source_id":"principal","source_in_ms":0},"start_ms":0,"duration_ms":20000,"dest":{"x":0,"y":0,"width":1080,"height":1920}}],"visible":true}]},
        "segments":[{"start_ms":0,"end_ms":20000}],"audio_tracks":[],"normalize":false,"fps":30,"quality":18}})";
    app::command_dispatcher(a, "export_project", *json::parse(request), [&](app::Answer r) {
        std::lock_guard lk(run.m);
        run.answer = std::move(r);
        run.cv.notify_all();
    });

    // The export's FFmpeg gets into the managed state shortly after it starts
    // (after the look at the source's frames, which a cancel would end too).
    bool cancelled = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cancelled && std::chrono::steady_clock::now() < until) {
        bool encoding = false;
        {
            std::lock_guard lk(run.m);
            if (run.answer) break;
            encoding = !run.stages.empty();
        }
        if (encoding) cancelled = call_sync(a, "cancel_export") == "true";
        if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(cancelled) << "the export ended before it could be cancelled";
    std::unique_lock lk(run.m);
    run.cv.wait_for(lk, std::chrono::seconds(60), [&] { return run.answer.has_value(); });
    lk.unlock();
    EXPECT_EQ(call_sync(a, "cancel_export"), "false");
}

class ExportCancel : public ::testing::Test {
protected:
    cvt::testing::TempDir dir;
    fs::path src;
    fs::path out;
    void SetUp() override {
        src = dir / "fuente.mp4";
        // Small and quick to make; the export scales it to 1080x1920 at 30
        // frames a second, which takes long enough to be cancelled.
        cvt::testing::make_media({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=5:d=20", "-c:v", "libx264", "-preset",
                                  "ultrafast", src.string()});
        fs::create_directories(dir / "salida");
        out = dir / "salida" / "montaje.mp4";
        std::ofstream(out) << "earlier file";
        // The encoder is chosen once per process and FFmpeg path; each test
        // here puts its own FFmpeg on the PATH under the same name.
        app::media::forget_probed_encoders();
    }
    void TearDown() override { app::media::forget_probed_encoders(); }
    // A stand-in `tool` in dir/bin (which the test puts first on the PATH):
    // `cases`, lines of a shell `case` on its arguments, and otherwise the
    // real tool.
    void stand_in(const std::string& tool, const std::string& cases) {
        const auto real = platform::find_on_path(tool);
        ASSERT_TRUE(real) << tool;
        fs::create_directories(dir / "bin");
        cvt::testing::write_script(dir / "bin" / tool,
                                   "case \"$*\" in\n" + cases + "esac\nexec '" + *real + "' \"$@\"");
    }
    void expect_clean(const ExportRun& run) {
        ASSERT_TRUE(run.answer.has_value());
        ASSERT_FALSE(*run.answer) << **run.answer;
        EXPECT_EQ(run.answer->error(), "Exportación cancelada");
        for (const auto& s : run.stages) {
            EXPECT_EQ(s.find("reintentando"), std::string::npos) << s;
            EXPECT_NE(s, "Listo");
        }
        EXPECT_EQ(cvt::test::slurp(out), "earlier file");
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "salida")) names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"montaje.mp4"});
    }
};

// Before it encodes, the export asks ffprobe where the source's frames
// begin; a stand-in that never answers is ended by the cancel as FFmpeg is.
TEST_F(ExportCancel, TheLookAtTheSourcesFramesEndsWithTheCancel) {
    stand_in("ffprobe", "  *-read_intervals*) exec sleep 600;;\n");
    EnvGuard path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    const std::string dialog = "\"" + out.string() + "\"";
    ExportRun run;
    app::App a(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{dialog}), nullptr);
    app::command_dispatcher(
        a, "export_clip",
        *json::parse(R"({"request":{"source_path":)" + json::to_compact(json::Value::string(src.string())) +
                     R"(,"source_width":320,"source_height":180,"segments":[{"start_ms":1000,"end_ms":5000}],)"
                     R"("layers":[{"id":"g","name":"Juego","source":{"x":0,"y":0,"width":320,"height":180},)"
                     R"("dest":{"x":0,"y":0,"width":1080,"height":1920},"z":0,"visible":true}],)"
                     R"("audio_tracks":[],"normalize":false,"blurred_background":false,"fps":30,"quality":18}})"),
        [&](app::Answer r) {
            std::lock_guard lk(run.m);
            run.answer = std::move(r);
            run.cv.notify_all();
        });
    bool cancelled = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !cancelled && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        cancelled = call_sync(a, "cancel_export") == "true";
    EXPECT_TRUE(cancelled);
    std::unique_lock lk(run.m);
    run.cv.wait_for(lk, std::chrono::seconds(60), [&] { return run.answer.has_value(); });
    lk.unlock();
    expect_clean(run);
    EXPECT_TRUE(run.stages.empty());
}

// A stand-in FFmpeg on the PATH fails every hardware encoder's trial, as on
// a machine without a GPU; anything else is the real FFmpeg.
TEST_F(ExportCancel, CpuEncode) {
    stand_in("ffmpeg", "  *color=c=black:s=256x256*) exit 1;;\n");
    EnvGuard path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    ASSERT_EQ(app::media::probe_encoder("ffmpeg"), app::media::EncoderKind::Libx264);
    ExportRun run;
    export_and_cancel(src, out, run);
    expect_clean(run);
    ASSERT_FALSE(run.stages.empty());
    EXPECT_EQ(run.stages.front(), "Codificando con libx264…");
}

// The GPU cannot encode here, so a stand-in FFmpeg on the PATH passes the
// h264_nvenc trial and, for the export's own h264_nvenc run, keeps the real
// FFmpeg busy encoding until it is killed; anything else is the real FFmpeg.
TEST_F(ExportCancel, GpuEncodeIsNotRetriedOnTheCpu) {
    const auto real = platform::find_on_path("ffmpeg");
    ASSERT_TRUE(real);
    stand_in("ffmpeg",
             "  *color=c=black:s=256x256*h264_nvenc*) exit 0;;\n"
             "  *h264_nvenc*-progress*) exec '" +
                 *real +
                 "' -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=600 -c:v libx264 -progress pipe:1 -f null -;;\n");
    EnvGuard path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
    ASSERT_EQ(app::media::probe_encoder("ffmpeg"), app::media::EncoderKind::Nvenc);
    ExportRun run;
    export_and_cancel(src, out, run);
    expect_clean(run);
    ASSERT_FALSE(run.stages.empty());
    EXPECT_EQ(run.stages.front(), "Codificando con h264_nvenc…");
    EXPECT_EQ(std::count(run.stages.begin(), run.stages.end(), "Codificando con libx264…"), 0);
}

}  // namespace

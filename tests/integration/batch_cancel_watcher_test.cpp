// The batch's cancel watcher beside a real range download, in one process:
// real yt-dlp against the loopback broadcast with slowed segments. A cancel
// of the batch becomes the download's own cancel within about one poll,
// its yt-dlp tree ends and the download answers its own cancellation text.

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app.h"
#include "batch/batch.h"
#include "support/shared_broadcast.h"
#include "testbed/broadcast_server.h"
#include "dispatcher.h"
#include "host_process.h"
#include "json/read.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "testbed/env_guard.h"
#include "support/proc_inspect.h"
#include "vod/download.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;
using namespace cvt::test;
using namespace std::chrono_literals;

// A stretch: its segments go with the run's own folder, so nothing is kept to resume.
const std::string kDownloadCancelled = "Descarga cancelada. El VOD sigue sin estar en este equipo.";

class BatchCancelWatcher : public ::testing::Test {
protected:
    static fs::path media_dir() {
        return fs::temp_directory_path() / ("cvt-batch-wmedia-" + std::to_string(::getpid()));
    }
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe", "curl"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        static bool made = shared_broadcast_media(media_dir() / "sound", 60, true);
        ASSERT_TRUE(made);
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("batch-watcher");
        fs::create_directories(dir_ / "clip");
        env_ = signed_in_as_ana(*server_, dir_);
        app_ = std::make_unique<app::App>(std::make_unique<platform::ScriptedDialogs>(),
                                          [](std::string_view, const std::string&) {});
    }
    void TearDown() override {
        app_.reset();
        server_.reset();
        env_.clear();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::unique_ptr<BroadcastServer> server_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<app::App> app_;
    fs::path dir_;
};

TEST_F(BatchCancelWatcher, CancellingTheBatchCancelsTheRangeDownload) {
    app::MontageState& st = app_->montage_state();
    {
        std::lock_guard lk(st.m);
        st.running = true;
        st.cancel = false;
    }
    server_->set_segment_delay(400ms);

    app::vod::VodRequest req;
    req.stream = json::read_value<twitch::StreamInfo>(*json::parse(stream_json("123", 60000))).value();
    req.destination = (dir_ / "clip").string();
    req.quality = "720";
    req.mode = "compatible";
    req.from_ms = 20000;
    req.to_ms = 40000;

    // As a batch clip runs it: the watcher on a thread of its own beside the download.
    auto download = std::async(std::launch::async, [&] {
        const app::batch::CancelWatcher watcher(st, *app_);
        return app::vod::fetch_twitch_vod(*app_, app_->vod_download_state(), req);
    });

    // A stretch's segments come through curl: a request for one is the
    // download under way.
    std::vector<pid_t> tree;
    for (int i = 0; i < 1200 && tree.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        if (server_->segment_requests() > 0) tree = children_named(::getpid(), "curl");
    }
    ASSERT_FALSE(tree.empty()) << "the stretch's segments were never asked for";
    // The watcher leaves a batch that goes on alone.
    EXPECT_FALSE(app_->vod_download_state().cancel.load());

    std::string answer;
    const auto cancelled_at = std::chrono::steady_clock::now();
    app::command_dispatcher(*app_, "cancel_montage_batch", json::Value::object(),
                            [&](app::Answer r) { answer = r ? *r : r.error(); });
    EXPECT_EQ(answer, "true");
    while (!app_->vod_download_state().cancel.load() && std::chrono::steady_clock::now() - cancelled_at < 2s)
        std::this_thread::sleep_for(1ms);
    const auto reached = std::chrono::steady_clock::now() - cancelled_at;
    EXPECT_TRUE(app_->vod_download_state().cancel.load());
    EXPECT_LT(reached, cvt::test::scaled(150ms)) << "about one poll of the watcher";
    for (pid_t p : tree) EXPECT_TRUE(ends_soon(p, 1s)) << p;

    ASSERT_EQ(download.wait_for(60s), std::future_status::ready);
    auto r = download.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(r.error().text, kDownloadCancelled);
    EXPECT_FALSE(app_->vod_download_state().running.load());
}

}  // namespace

// yt-dlp runs that must end: a yt-dlp that never answers, one that goes
// silent, one that fails with an endless error line, and the honest but slow
// real yt-dlp against the loopback service beside them. In one process
// through the dispatcher, as the page calls the commands.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app.h"
#include "config.h"
#include "dispatcher.h"
#include "host_process.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "platform/temporary_names.h"
#include "support/shared_broadcast.h"
#include "support/time_scale.h"
#include "testbed/broadcast_server.h"
#include "testbed/env_guard.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;
using namespace cvt::test;
using BoundsClock = std::chrono::steady_clock;

const std::string kStopNothingKept = "Descarga cancelada. El VOD sigue sin estar en este equipo.";
const std::string kStopAudioCancelled = "Descarga del audio cancelada.";
const std::string kMisbehavingYtDlp = std::string(CVT_TESTS_DIR) + "/stand-ins/yt-dlp";
// The broadcast every case asks for lasts this long.
constexpr std::uint64_t kBoundedBroadcastMs = 10000;

struct BoundsEvent {
    std::string stage;
    double percent = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

class VodBounds : public ::testing::Test {
protected:
    static fs::path media_dir() { return fs::temp_directory_path() / ("cvt-vod-bmedia-" + std::to_string(::getpid())); }
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe", "curl"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        static bool made = shared_broadcast_media(media_dir() / "sound", 10, true);
        ASSERT_TRUE(made);
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("vod-bounds");
        dest_ = dir_ / "destino";
        fs::create_directories(dest_);
        env_ = signed_in_as_ana(*server_, dir_);
        // The editor's cache of proven programs stays with the test.
        env_.push_back(std::make_unique<EnvGuard>("XDG_CACHE_HOME", (dir_ / "cache").string()));
        app_ = std::make_unique<app::App>(
            std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
            [this](std::string_view event, const std::string& payload) {
                if (event != "vod://progress") return;
                auto p = json::parse(payload);
                std::lock_guard lk(m_);
                events_.push_back({p->find("stage")->as_string(), p->find("percent")->as_number(),
                                   p->find("downloaded_bytes")->as_uint(), p->find("total_bytes")->as_uint()});
            });
    }
    void TearDown() override {
        app_.reset();
        server_.reset();
        env_.clear();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The misbehaving yt-dlp first on the PATH, in that mode.
    void use_stand_in(const std::string& mode) {
        env_.push_back(std::make_unique<EnvGuard>("PATH", kMisbehavingYtDlp + ":" + std::getenv("PATH")));
        env_.push_back(std::make_unique<EnvGuard>("CVT_YT_DLP_MODE", mode));
    }
    fs::path vods() const { return dir_ / "data" / std::string(app::config::kIdentifier) / "vods"; }

    // A command running on the task pool; its answer arrives in `answer`.
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        std::optional<app::Answer> answer;
        BoundsClock::time_point answered_at;
        app::Answer wait(std::chrono::seconds up_to = std::chrono::seconds(240)) {
            std::unique_lock lk(m);
            cv.wait_for(lk, up_to, [&] { return answer.has_value(); });
            return answer.value_or(app::reject("no answer"));
        }
    };
    std::shared_ptr<Pending> call(const std::string& name, const std::string& args) {
        auto p = std::make_shared<Pending>();
        app::command_dispatcher(*app_, name, json::parse(args).value(), [p](app::Answer a) {
            std::lock_guard lk(p->m);
            p->answer = std::move(a);
            p->answered_at = BoundsClock::now();
            p->cv.notify_all();
        });
        return p;
    }
    std::shared_ptr<Pending> download(const std::string& range = "") {
        return call("download_twitch_vod", R"({"stream":)" + stream_json("123", kBoundedBroadcastMs) +
                                               R"(,"destination":")" + dest_.string() +
                                               R"(","quality":"720","downloadMode":"compatible")" + range + "}");
    }
    std::shared_ptr<Pending> audio() {
        return call("descargar_audio_vod", R"({"videoId":"123","url":"https://www.twitch.tv/videos/123"})");
    }
    std::string cancel() {
        auto p = call("cancel_twitch_vod_download", "{}");
        auto a = p->wait();
        return a ? *a : "ERR " + a.error();
    }
    // Until a child of the broadcast download, or of an audio download, is
    // where a cancel finds it.
    bool wait_for_child(bool of_audio) {
        auto& st = app_->vod_download_state();
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lk(st.child_m);
                if (!of_audio && st.child) return true;
                if (of_audio && !st.audio_runs.empty() && st.audio_runs.front()->child) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<BoundsEvent> events() {
        std::lock_guard lk(m_);
        return events_;
    }
    std::vector<std::string> vods_listing() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(vods(), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }

    std::unique_ptr<BroadcastServer> server_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<app::App> app_;
    fs::path dir_, dest_;
    std::mutex m_;
    std::vector<BoundsEvent> events_;
};

// Every call hangs, "--version" and "--help" too: the engine check answers at
// its bound, and each download's cancel ends it whatever step it is in.
TEST_F(VodBounds, AYtDlpThatNeverAnswersIsBoundedAndCancelled) {
    use_stand_in("hang");
    const auto asked = BoundsClock::now();
    auto status = call("engine_status", "{}")->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("\"yt_dlp\":false"), std::string::npos) << *status;
    EXPECT_LT(BoundsClock::now() - asked, scaled(std::chrono::seconds(15 + 5)));

    struct Case {
        const char* what;
        bool audio;
        std::string answer;
    } cases[] = {
        {"download", false, kStopNothingKept},
        {"the next download starts as well", false, kStopNothingKept},
        {"audio", true, kStopAudioCancelled},
    };
    for (const auto& c : cases) {
        auto run = c.audio ? audio() : download();
        ASSERT_TRUE(wait_for_child(c.audio)) << c.what;
        const auto cancelled_at = BoundsClock::now();
        EXPECT_EQ(cancel(), "true") << c.what;
        auto answer = run->wait(std::chrono::seconds(60));
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.answer) << c.what;
        EXPECT_LT(run->answered_at - cancelled_at, scaled(std::chrono::seconds(2))) << c.what;
        EXPECT_FALSE(app_->vod_download_state().running.load()) << c.what;
    }
    EXPECT_EQ(cancel(), "false");
    EXPECT_TRUE(vods_listing().empty()) << ::testing::PrintToString(vods_listing());
}

// A tool that answers its version question slowly but within the bound is
// found: the bound cuts only a tool that never answers.
TEST_F(VodBounds, ASlowButAnsweringYtDlpIsFound) {
    use_stand_in("slow-answer");
    env_.push_back(std::make_unique<EnvGuard>("CVT_YT_DLP_DELAY", "3"));
    auto status = call("engine_status", "{}")->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("\"yt_dlp\":true"), std::string::npos) << *status;
}

// A yt-dlp that answers its questions and then goes silent ends at the stall
// bound (shortened to 6 s here on a quiet machine), the whole broadcast's
// download and the audio's alike. Each waits for the bound, so each is a
// test of its own.
class SilentVodBounds : public VodBounds, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Downloads, SilentVodBounds, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Audio" : "Broadcast"); });

TEST_P(SilentVodBounds, RunsEndAtTheStallBound) {
    const bool audio_only = GetParam();
    const std::string silent_scale = http_timeout_scale(0.05);
    EnvGuard scale("CORVANTA_HTTP_TIMEOUT_SCALE", silent_scale);
    use_stand_in("silent");
    const double bound = seam_seconds(silent_scale, 120);
    const std::string silence =
        "yt-dlp pasó " + std::to_string(std::lround(bound)) + " s sin avanzar. Prueba de nuevo.";
    const std::string expected =
        audio_only ? "No se pudo bajar el audio del VOD: " + silence : "No se pudo descargar el VOD: " + silence;
    const auto started = BoundsClock::now();
    auto answer = (audio_only ? audio() : download())->wait(std::chrono::seconds(120));
    ASSERT_FALSE(answer) << expected;
    EXPECT_EQ(answer.error(), expected);
    EXPECT_GE(BoundsClock::now() - started, std::chrono::duration<double>(bound));
    EXPECT_LT(BoundsClock::now() - started, std::chrono::duration<double>(bound) + scaled(std::chrono::seconds(15)));
    EXPECT_TRUE(vods_listing().empty()) << ::testing::PrintToString(vods_listing());
}

// The real yt-dlp against a service that sends each piece 3 s apart, 15 s in
// all, is slow but never silent for the bound (12 s there, so that a slow
// start on a busy machine is no silence), and ends whole.
TEST_F(VodBounds, SlowRunsFinish) {
    EnvGuard scale("CORVANTA_HTTP_TIMEOUT_SCALE", http_timeout_scale(0.1));
    server_->set_segment_delay(std::chrono::milliseconds(3000));
    auto answer = audio()->wait();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(vods_listing(), std::vector<std::string>{"audio-123.m4a"});
}

// yt-dlp fails with an error line of 110 KB: each download answers one line
// carrying a short piece of it.
TEST_F(VodBounds, AHugeErrorLineGivesAShortOneLineRejection) {
    use_stand_in("long-error");
    struct Case {
        const char* what;
        bool audio;
        std::string range;
        std::string prefix;
        std::size_t most_tool_chars;
    } cases[] = {
        {"whole", false, "", "No se pudo descargar el VOD: ", 300},
        {"stretch", false, R"(,"fromMs":2000,"toMs":4000)", "No se pudo descargar el VOD: ", 300},
        {"audio", true, "", "No se pudo bajar el audio del VOD: ", 240},
    };
    for (const auto& c : cases) {
        auto answer = (c.audio ? audio() : download(c.range))->wait();
        ASSERT_FALSE(answer) << c.what;
        const std::string& text = answer.error();
        ASSERT_EQ(text.rfind(c.prefix, 0), 0u) << c.what << ": " << text.substr(0, 200);
        EXPECT_EQ(text.find('\n'), std::string::npos) << c.what;
        const std::string tool = text.substr(c.prefix.size());
        EXPECT_EQ(tool.rfind("ERROR: [twitch:vod] 123: la respuesta", 0), 0u) << c.what << ": " << tool;
        EXPECT_LE(tool.size(), c.most_tool_chars) << c.what;
    }
}

// A stretch's line follows its segments as they arrive, against the sum of
// their sizes as they become known, and never steps back. Cancelled, the
// stretch keeps nothing a later run continues, and says so.
TEST_F(VodBounds, AStretchShowsItsGrowthAndItsCancelSaysNothingIsKept) {
    server_->set_segment_delay(std::chrono::milliseconds(600));
    auto answer = download(R"(,"fromMs":2000,"toMs":4000)")->wait();
    ASSERT_TRUE(answer) << answer.error();
    std::uint64_t segments = 0;
    for (const auto& e : fs::directory_iterator(media_dir() / "sound"))
        if (e.path().filename().string().starts_with("seg")) segments += fs::file_size(e.path());
    std::vector<BoundsEvent> growth;
    bool ended = false;
    for (const auto& e : events()) {
        if (e.stage == "VOD descargado") ended = true;
        if (ended || e.stage != "Descargando VOD con 1 conexión(es)") continue;
        if (!growth.empty()) {
            EXPECT_GE(e.percent, growth.back().percent);
            EXPECT_GE(e.downloaded, growth.back().downloaded);
        }
        EXPECT_LT(e.percent, 100.0);
        growth.push_back(e);
    }
    EXPECT_TRUE(ended);
    ASSERT_GE(growth.size(), 3u) << "no progress while the segments came";
    EXPECT_GT(growth[growth.size() - 2].percent, 0.0);
    // Once every segment is in, the total is what they weigh.
    EXPECT_EQ(growth.back().downloaded, segments);
    EXPECT_EQ(growth.back().total, segments);

    // The same stretch again, from another folder, cancelled as it grows.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    {
        std::lock_guard lk(m_);
        events_.clear();
    }
    auto run = download(R"(,"fromMs":2000,"toMs":4000)");
    for (int i = 0; i < 3000 && events().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(events().size(), 3u);
    EXPECT_EQ(cancel(), "true");
    auto cancelled = run->wait();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kStopNothingKept);
}

// The audio download's own folder is made, never taken over: a link planted
// where its first name would be is left alone, and what it points at too.
TEST_F(VodBounds, TheAudioRunFolderNeverFollowsALink) {
    const fs::path elsewhere = dir_ / "ajena";
    fs::create_directories(elsewhere);
    fs::create_directories(vods());
    const fs::path planted = cvt::platform::temporary_name(vods() / "audio-123.m4a", 0);
    fs::create_directory_symlink(elsewhere, planted);
    auto answer = audio()->wait();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::parse(*answer)->as_string(), (vods() / "audio-123.m4a").string());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(planted));
}

}  // namespace

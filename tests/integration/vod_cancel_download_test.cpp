// Cancelling broadcast downloads and one download at a time, in one process
// through the dispatcher, as the page calls them: real yt-dlp against the
// loopback service with slowed segments.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "app.h"
#include "support/shared_broadcast.h"
#include "testbed/broadcast_server.h"
#include "dispatcher.h"
#include "host_process.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "testbed/env_guard.h"
#include "testbed/read_file.h"
#include "vod/download_state.h"
#include "support/proc_inspect.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;
using namespace cvt::test;

const std::string kCancelled = "Descarga cancelada. El archivo parcial se conserva para reanudarla.";
const std::string kNothingKept = "Descarga cancelada. El VOD sigue sin estar en este equipo.";

// The process group of this process's yt-dlp child: its pid and every member.
std::vector<pid_t> yt_dlp_group() {
    auto field = [](pid_t pid, int n) -> long {
        const auto fields = proc_stat_fields(pid);
        return fields.size() < static_cast<std::size_t>(n - 2) ? -1 : std::atol(fields[n - 3].c_str());
    };
    std::vector<pid_t> procs;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) procs.push_back(std::stoi(name));
    }
    pid_t leader = 0;
    for (pid_t p : procs) {
        if (field(p, 4) != ::getpid()) continue;
        if (proc_text(p, "cmdline").find("yt-dlp") != std::string::npos) leader = p;
    }
    std::vector<pid_t> group;
    if (leader == 0) return group;
    for (pid_t p : procs)
        if (field(p, 5) == leader && proc_state(p) != 'Z') group.push_back(p);
    return group;
}

class VodCancelInProcess : public ::testing::Test {
protected:
    static fs::path media_dir() { return fs::temp_directory_path() / ("cvt-vod-cmedia-" + std::to_string(::getpid())); }
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe", "curl"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        static bool made = shared_broadcast_media(media_dir() / "sound", 60, true);
        ASSERT_TRUE(made);
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("vod-cancel");
        dest_ = dir_ / "destino";
        fs::create_directories(dest_);
        env_ = signed_in_as_ana(*server_, dir_);
        app_ = std::make_unique<app::App>(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                                          [this](std::string_view event, const std::string& payload) {
                                              if (event != "vod://progress") return;
                                              auto stage = json::parse(payload)->find("stage")->as_string();
                                              if (on_stage_) on_stage_(stage);
                                              std::lock_guard lk(m_);
                                              stages_.push_back(stage);
                                              cv_.notify_all();
                                          });
    }
    void TearDown() override {
        app_.reset();
        server_.reset();
        env_.clear();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string call_sync(const std::string& name) {
        std::string out;
        app::command_dispatcher(*app_, name, json::Value::object(),
                                [&](app::Answer r) { out = r ? *r : "ERR " + r.error(); });
        return out;
    }

    // A download running on the task pool; its answer arrives in `answer`.
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        std::optional<app::Answer> answer;
        app::Answer wait() {
            std::unique_lock lk(m);
            cv.wait_for(lk, std::chrono::seconds(240), [&] { return answer.has_value(); });
            return answer.value_or(app::reject("no answer"));
        }
    };
    std::shared_ptr<Pending> start(const std::string& range = "", const fs::path& dest = {},
                                   std::uint64_t duration_ms = 60000, const std::string& mode = "compatible",
                                   const std::string& id = "123") {
        auto p = std::make_shared<Pending>();
        const std::string args = R"({"stream":)" + stream_json(id, duration_ms) + R"(,"destination":")" +
                                 (dest.empty() ? dest_ : dest).string() + R"(","quality":"720","downloadMode":")" +
                                 mode + "\"" + range + "}";
        app::command_dispatcher(*app_, "download_twitch_vod", json::parse(args).value(), [p](app::Answer a) {
            std::lock_guard lk(p->m);
            p->answer = std::move(a);
            p->cv.notify_all();
        });
        return p;
    }
    bool wait_stage(const std::string& prefix) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(120), [&] {
            for (const auto& s : stages_)
                if (s.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    // The fragments yt-dlp has written to its partial file and noted in its
    // resume notes ("<file>.ytdl"), which a later run continues from; 0
    // before the first is kept.
    std::uint64_t fragments_kept() const {
        std::error_code ec;
        for (fs::directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".ytdl") continue;
            auto notes = json::parse(slurp(it->path()));
            const json::Value* index = notes && notes->is_object() && notes->find("downloader")
                                           ? notes->find("downloader")->find("current_fragment")
                                           : nullptr;
            index = index ? index->find("index") : nullptr;
            if (index && index->is_number()) return index->as_uint();
        }
        return 0;
    }
    // Each progress event is a moment to look again.
    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(120), done);
    }
    std::vector<std::string> stages() {
        std::lock_guard lk(m_);
        return stages_;
    }
    void clear_stages() {
        std::lock_guard lk(m_);
        stages_.clear();
    }

    std::unique_ptr<BroadcastServer> server_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<app::App> app_;
    fs::path dir_, dest_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> stages_;
    std::function<void(const std::string&)> on_stage_;
};

TEST_F(VodCancelInProcess, CancelKeepsThePartialDataAndTheNextRunContinuesIt) {
    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "false");
    EXPECT_FALSE(app_->vod_download_state().running.load());

    server_->set_segment_delay(std::chrono::milliseconds(400));
    auto first = start();
    ASSERT_TRUE(wait_stage("Descargando VOD con 1 conexión(es)"));
    // The first progress comes while the first fragment is still arriving:
    // only once yt-dlp has written one and noted it is there anything for a
    // later run to continue.
    ASSERT_TRUE(wait_until([this] { return fragments_kept() > 0; }));
    const auto group = yt_dlp_group();
    ASSERT_FALSE(group.empty());

    // One at a time.
    auto second = start();
    EXPECT_EQ(second->wait().error(), "Ya hay un VOD descargándose.");

    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
    EXPECT_EQ(first->wait().error(), kCancelled);
    for (pid_t p : group) EXPECT_TRUE(ends_soon(p)) << p;
    EXPECT_FALSE(app_->vod_download_state().running.load());
    EXPECT_TRUE(fs::exists(dest_ / "twitch-vod-123.mp4.part"));
    const int fetched_before = server_->segment_requests();

    // The same download again continues from what is there.
    server_->set_segment_delay(std::chrono::milliseconds(0));
    server_->reset_counts();
    auto again = start()->wait();
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->find("\"reused\":false"), std::string::npos);
    EXPECT_GT(fetched_before, 0);
    EXPECT_LT(server_->segment_requests(), 30);
    EXPECT_FALSE(fs::exists(dest_ / "twitch-vod-123.mp4.part"));
}

// Four segments on their way at once: the cancel ends every request.
TEST_F(VodCancelInProcess, CancellingAStretchEndsEveryRequest) {
    server_->set_segment_delay(std::chrono::milliseconds(500));
    auto run = start(R"(,"fromMs":25000,"toMs":30000)", dest_, 60000, "balanced");
    ASSERT_TRUE(wait_stage("Preparando descarga"));
    std::vector<pid_t> requests;
    for (int i = 0; i < 600 && requests.size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (server_->segment_requests() > 0) requests = children_named(::getpid(), "curl");
    }
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
    EXPECT_EQ(run->wait().error(), kNothingKept);
    for (pid_t p : requests) EXPECT_TRUE(ends_soon(p)) << p;
    EXPECT_TRUE(fs::is_empty(dest_) ||
                std::all_of(fs::directory_iterator(dest_), fs::directory_iterator(), [](const fs::directory_entry& e) {
                    return e.path().filename().string().ends_with(".info.json");
                }));
}

// A segment the service no longer has is asked for again on its own, the
// line telling of it; a cancel during the pause before the next try ends
// the stretch there.
TEST_F(VodCancelInProcess, ACancelWhileASegmentWaitsForItsNextTryEndsIt) {
    server_->drop_segment("seg010.ts");
    // 0:05 to 0:50 is fetched from 0:04, so 0:20 is its ninth segment. The
    // cancel comes as the stage is sent, before the pause that follows it,
    // from a listener slow enough that the progress is due by then: nothing,
    // not even that progress, is told after the cancel.
    bool cancelled = false;
    on_stage_ = [&](const std::string& stage) {
        if (stage != "Reintentando el fragmento 9 (intento 2 de 4)") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        cancelled = app::vod::cancel_vod_download(app_->vod_download_state());
    };
    auto run = start(R"(,"fromMs":25000,"toMs":30000)");
    EXPECT_EQ(run->wait().error(), kNothingKept);
    EXPECT_TRUE(cancelled);
    // No second try started, the stretch's 21 segments were not all asked
    // for, and nothing is kept.
    EXPECT_LT(server_->segment_requests(), 21);
    EXPECT_EQ(stages().back(), "Reintentando el fragmento 9 (intento 2 de 4)");
    EXPECT_FALSE(fs::exists(dest_ / "twitch-vod-123-4000-46000.mp4"));
}

// A cancel ends a stretch at once whatever it waits on: a peer holding the
// media playlist, an init section or a segment, or FFmpeg ending the joined
// file. The requests' stall bound is short: a cancel that waited for it
// would show as the held request asked again.
TEST_F(VodCancelInProcess, ACancelEndsAStretchAtOnceInEveryPhase) {
    static bool made_fmp4 = shared_broadcast_media(media_dir() / "fmp4", 60, true, std::nullopt, true);
    ASSERT_TRUE(made_fmp4);
    EnvGuard bounds("CORVANTA_HTTP_TIMEOUT_SCALE", http_timeout_scale(0.1));
    const std::string joining = "Uniendo y comprobando el tramo…";
    struct Case {
        std::string id;
        std::string media;
        std::function<void(BroadcastServer&)> hold;
        std::string held;  // the file the peer holds; none: the cancel comes with the join's stage
    } cases[] = {
        {"401", "sound", [](BroadcastServer& s) { s.stall_playlist(1); }, "index.m3u8"},
        {"402", "fmp4", [](BroadcastServer& s) { s.stall_init(1); }, "init.mp4"},
        {"403", "sound", [](BroadcastServer& s) { s.stall_segment("seg010.ts", 1); }, "seg010.ts"},
        {"404", "sound", [](BroadcastServer&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        server_->serve_from(c.id, c.media);
        c.hold(*server_);
        const int stalls = server_->stalls();
        const int asked = c.held.empty() ? 0 : server_->requests_of(c.held);
        bool cancelled_at_join = false;
        std::vector<pid_t> children;
        on_stage_ = [&](const std::string& stage) {
            if (!c.held.empty() || stage != joining) return;
            // FFmpeg may be ending the file still.
            children = children_named(::getpid(), "ffmpeg");
            cancelled_at_join = app::vod::cancel_vod_download(app_->vod_download_state());
        };
        clear_stages();
        auto run = start(R"(,"fromMs":15000,"toMs":30000)", dest_, 60000, "balanced", c.id);
        if (!c.held.empty()) {
            ASSERT_TRUE(server_->wait_for_stall(stalls + 1, scaled(std::chrono::seconds(60))));
            for (const char* name : {"curl", "ffmpeg"})
                for (pid_t p : children_named(::getpid(), name)) children.push_back(p);
            EXPECT_FALSE(children.empty());
            EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
        }
        EXPECT_EQ(run->wait().error(), kNothingKept);
        on_stage_ = nullptr;
        if (c.held.empty()) {
            EXPECT_TRUE(cancelled_at_join);
            EXPECT_EQ(stages().back(), joining);
        } else {
            EXPECT_EQ(server_->requests_of(c.held), asked + 1);
        }
        for (pid_t p : children) EXPECT_TRUE(ends_soon(p)) << p;
        EXPECT_FALSE(app_->vod_download_state().running.load());
        for (const auto& e : fs::directory_iterator(dest_))
            EXPECT_TRUE(e.path().filename().string().ends_with(".info.json")) << e.path();
    }
}

// The markers are asked beside the download; a cancel while their service
// holds the request answers at once, and the request goes on to its own
// bound alone.
TEST_F(VodCancelInProcess, ACancelDoesNotWaitForTheMarkers) {
    server_->stall_markers(1);
    server_->stall_segment("seg010.ts", 1);
    const int stalls = server_->stalls();
    auto run = start(R"(,"fromMs":15000,"toMs":30000)", dest_, 60000, "balanced");
    ASSERT_TRUE(server_->wait_for_stall(stalls + 2, scaled(std::chrono::seconds(60))));
    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
    EXPECT_EQ(run->wait().error(), kNothingKept);
    // Every child of the download has been reaped by now: a curl still
    // running is the markers' request, held by the service.
    EXPECT_EQ(server_->requests_of("markers"), 1);
    EXPECT_FALSE(children_named(::getpid(), "curl").empty());
    EXPECT_FALSE(app_->vod_download_state().running.load());
}

TEST_F(VodCancelInProcess, RetriesShowTheirStageAndAKilledDownloaderIsNoCancel) {
    server_->drop_segment("seg005.ts");
    auto run = start();
    ASSERT_TRUE(wait_stage("Reintentando el fragmento ")) << ::testing::PrintToString(stages());
    for (const auto& s : stages()) {
        if (s.rfind("Reintentando", 0) != 0) continue;
        EXPECT_TRUE(s.find(" (intento ") != std::string::npos && s.back() == ')') << s;
    }
    const auto group = yt_dlp_group();
    ASSERT_FALSE(group.empty());
    for (pid_t p : group) ::kill(p, SIGKILL);
    EXPECT_EQ(
        run->wait().error(),
        "No se pudo completar la descarga del VOD: el descargador se cerró de forma inesperada. Prueba de nuevo.");
    EXPECT_FALSE(app_->vod_download_state().running.load());
}

TEST_F(VodCancelInProcess, CancelBeforeYtDlpStarts) {
    // yt-dlp under a path of this test's own, so that the editor asks it its
    // questions afresh instead of from what earlier tests taught it: the
    // cancel comes while one of them runs, before any download starts.
    const auto yt_dlp = platform::find_on_path("yt-dlp");
    ASSERT_TRUE(yt_dlp);
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(*yt_dlp, bin / "yt-dlp");
    const char* path = std::getenv("PATH");
    EnvGuard own_path("PATH", bin.string() + ":" + (path ? path : ""));
    auto run = start();
    auto& state = app_->vod_download_state();
    auto asking = [&state] {
        std::lock_guard lk(state.child_m);
        return state.child.has_value();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!asking() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(asking());
    EXPECT_EQ(call_sync("cancel_twitch_vod_download"), "true");
    EXPECT_EQ(run->wait().error(), kNothingKept);
    EXPECT_TRUE(stages().empty());
    EXPECT_EQ(server_->playlist_requests(), 0);
}

// Each stop says what it left: yt-dlp's partial file of a whole broadcast,
// which a later run continues; nothing of a stretch, whose segments go with
// its run folder.
TEST_F(VodCancelInProcess, StopsBeforeTheDriveFills) {
    CVT_REQUIRE(::geteuid() == 0, "root (to mount a small tmpfs)");
    const struct {
        std::string id, range, error;
        // Of the download's, in the drive: all that is there, or (a whole
        // broadcast, whose partial data yt-dlp lays out its own way) among it.
        std::vector<std::string> left;
        bool all = true;
    } cases[] = {
        {"123",
         "",
         "La descarga se detuvo para no llenar la unidad. El archivo parcial se conserva para reanudarla.",
         {"twitch-vod-123.mp4.part"},
         false},
        {"124",
         R"(,"fromMs":15000,"toMs":30000)",
         "La descarga se detuvo para no llenar la unidad. No se guardó el tramo: libera espacio y prueba de nuevo.",
         {"twitch-vod-124-0-50000.info.json"}},
    };
    server_->set_segment_delay(std::chrono::milliseconds(300));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path small = dir_ / ("pequena-" + c.id);
        fs::create_directories(small);
        ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=600m"), 0) << std::strerror(errno);
        struct Unmount {
            fs::path p;
            ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
        } unmount{small};

        // Once the download runs, something else fills the drive.
        bool filled = false;
        on_stage_ = [&](const std::string& stage) {
            if (filled || stage.rfind("Descargando", 0) != 0) return;
            filled = true;
            int fd = ::open((small / "relleno").c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::posix_fallocate(fd, 0, 400LL * 1024 * 1024), 0);
            ::close(fd);
        };
        // A broadcast of unknown length plans only the reserve (and a
        // stretch's own length), which fits.
        auto run = start(c.range, small, 0, "compatible", c.id);
        EXPECT_EQ(run->wait().error(), c.error);
        on_stage_ = nullptr;
        EXPECT_TRUE(filled);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(small))
            if (e.path().filename() != "relleno") left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        if (c.all) {
            EXPECT_EQ(left, c.left);
        }
        for (const auto& name : c.left) EXPECT_TRUE(std::count(left.begin(), left.end(), name) == 1) << name;
    }
}

}  // namespace

// No command waits on another command's peer: through `serve`, while a
// speech model trickles in at 50 KB/s and a token revocation gets no answer,
// the quick synchronous commands and every cancel answer at once, and the
// download reports its bytes. A model download killed with -9 leaves nothing
// for the next start to find.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "host_process.h"
#include "support/time_scale.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"

using namespace cvt::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace command_queue_test {

constexpr std::size_t kBaseModelBytes = 147951465;  // the catalogue's size of ggml-base.bin

// The model server at 50 KB/s (an honest, slow peer) and a token revocation
// that gets no answer until the test lets it go.
class SlowPeers {
public:
    SlowPeers() {
        svr_.Get("/ggml-base.bin", [this](const httplib::Request&, httplib::Response& res) {
            note(model_asked_);
            res.set_content_provider(kBaseModelBytes, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (released_) return false;
                                         static const std::string chunk(5000, '\0');
                                         std::this_thread::sleep_for(100ms);
                                         return sink.write(chunk.data(),
                                                           std::min(chunk.size(), kBaseModelBytes - offset));
                                     });
        });
        svr_.Post("/oauth2/revoke", [this](const httplib::Request&, httplib::Response& res) {
            note(revoke_asked_);
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return released_.load(); });
            res.status = 200;
        });
        started_ = svr_.start();
    }
    ~SlowPeers() { release(); }

    bool started() const { return started_; }
    std::string url(const std::string& path = "") const { return svr_.url(path); }
    // Waits until both slow requests have reached the server.
    bool both_asked(std::chrono::milliseconds limit) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return model_asked_ && revoke_asked_; });
    }
    bool model_asked(std::chrono::milliseconds limit) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return model_asked_; });
    }
    // The model transfer is cut and the revocation answered.
    void release() {
        {
            std::lock_guard lk(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    void note(bool& flag) {
        {
            std::lock_guard lk(m_);
            flag = true;
        }
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool model_asked_ = false, revoke_asked_ = false;
    std::atomic<bool> released_{false};
    bool started_ = false;
    LoopbackHttp svr_;
};

// The temporary files in a folder (names with the writers' mark).
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".part") != std::string::npos) found.push_back(name);
    }
    return found;
}

class CommandQueue : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fresh_dir("command-queue-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(peers_.started());
        data_ = dir_ / "data" / "com.corvantastudio.corvantaclipedit";
        models_ = data_ / "models" / "whisper";
        env_ = {
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"CORVANTA_WHISPER_URL", peers_.url("/")},
            {"CORVANTA_TWITCH_ID_URL", peers_.url()},
            {"CORVANTA_UPDATE_URL", "http://127.0.0.1:9/none.json"},
        };
    }
    void TearDown() override {
        peers_.release();
        fs::remove_all(dir_);
    }

    fs::path dir_, data_, models_;
    std::map<std::string, std::string> env_;
    SlowPeers peers_;
};

// `corvanta-clip serve` and the page's side of its channel.
class ServedEditor {
public:
    ServedEditor(const std::map<std::string, std::string>& env, const fs::path& err_file)
        : proc_({CVT_EXE, "serve"}, env, err_file) {
        auto line = proc_.read_line(20s);
        std::smatch m;
        if (!line || !std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48}))")))
            return;
        port_ = std::stoi(m[1]);
        token_ = m[2];
    }
    ~ServedEditor() { stop_listening(); }
    bool up() const { return port_ != 0; }
    int stop() { return proc_.stop(SIGTERM); }

    // One call's envelope, or "" when no answer came.
    std::string call(const std::string& command, const std::string& args = "{}") {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120);
        const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
        auto r =
            c.Post("/__cvt/call", {{"X-Corvanta-Token", token_}, {"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}},
                   R"({"key":")" + token_ + R"(","kind":"invoke","command":")" + command + R"(","args":)" + args + "}",
                   "application/json");
        return r && r->status == 200 ? r->body : std::string();
    }

    // The event stream, kept as it arrives.
    void listen() {
        listener_ = std::thread([this] {
            httplib::Client c("127.0.0.1", port_);
            c.set_read_timeout(120);
            c.Get("/__cvt/events?token=" + token_, [this](const char* data, std::size_t n) {
                std::lock_guard lk(m_);
                events_.append(data, n);
                cv_.notify_all();
                return !done_;
            });
        });
    }
    // Waits until `enough` holds of the stream's text so far.
    template <class F>
    bool events_until(F enough, std::chrono::milliseconds limit) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, limit, [&] { return enough(events_); });
    }
    std::string events() {
        std::lock_guard lk(m_);
        return events_;
    }
    void stop_listening() {
        {
            std::lock_guard lk(m_);
            done_ = true;
        }
        if (listener_.joinable()) {
            proc_.stop(SIGTERM);  // ends the stream the listener is reading
            listener_.join();
        }
    }

private:
    Proc proc_;
    int port_ = 0;
    std::string token_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string events_;
    bool done_ = false;
    std::thread listener_;
};

// The percents of the model's byte progress in the event stream's text.
std::vector<double> byte_percents(const std::string& stream) {
    static const std::regex event(
        R"re("percent":([-+0-9.eE]+),"stage":"Descargando el modelo Base de Whisper: [0-9,]+ de 141,1 MiB…")re");
    std::vector<double> out;
    for (std::sregex_iterator it(stream.begin(), stream.end(), event), end; it != end; ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

TEST_F(CommandQueue, SlowPeersHoldNoOtherCommand) {
    fs::create_directories(data_);
    std::ofstream(data_ / "twitch.json")
        << R"({"access_token":"tok-ana","refresh_token":"r","login":"ana","user_id":"42","scopes":[]})";
    ServedEditor ed(env_, dir_ / "serve.err");
    ASSERT_TRUE(ed.up()) << slurp(dir_ / "serve.err");
    ed.listen();

    std::string model_answer, disconnect_answer;
    std::jthread model([&] { model_answer = ed.call("download_whisper_model", R"({"model":null})"); });
    std::jthread disconnect([&] { disconnect_answer = ed.call("twitch_disconnect"); });
    // Whatever fails below, the peers let the two calls end before they are joined.
    struct Release {
        SlowPeers& peers;
        ~Release() { peers.release(); }
    } release{peers_};
    ASSERT_TRUE(peers_.both_asked(60s));

    struct Quick {
        const char* command;
        const char* args;
        const char* answer;  // the envelope, or its start when it ends in '*'
    };
    const Quick quick[] = {
        {"list_templates", "{}", R"({"ok":true,"value":[*)"},
        // Still connected: the disconnection answers once Twitch does.
        {"twitch_status", "{}", R"({"ok":true,"value":{"connected":true,"login":"ana","has_markers_scope":false}})"},
        {"parse_twitch_url", R"({"input":"https://clips.twitch.tv/GranJugada"})",
         R"({"ok":true,"value":{"kind":"clip","id":"GranJugada","channel":null}})"},
        {"cancel_export", "{}", R"({"ok":true,"value":false})"},
        {"cancel_twitch_vod_download", "{}", R"({"ok":true,"value":false})"},
        {"cancel_montage_batch", "{}", R"({"ok":true,"value":false})"},
        {"assistant_stop", "{}", R"({"ok":true,"value":false})"},
    };
    for (const auto& q : quick) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string answer = ed.call(q.command, q.args);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, scaled(1000ms)) << q.command;
        const std::string expected = q.answer;
        if (expected.back() == '*') {
            EXPECT_EQ(answer.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << q.command;
        } else {
            EXPECT_EQ(answer, expected) << q.command;
        }
    }

    // Progress by bytes, as they come, below the check's 90 %.
    ASSERT_TRUE(ed.events_until([](const std::string& s) { return byte_percents(s).size() >= 3; }, 60s));
    const auto percents = byte_percents(ed.events());
    EXPECT_GT(percents.front(), 0);
    EXPECT_LT(percents.back(), 90);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    peers_.release();
    model.join();
    disconnect.join();
    EXPECT_EQ(model_answer.rfind(R"({"ok":false,"error":"No se pudo descargar el modelo de Whisper: curl: (18))", 0),
              0u)
        << model_answer;
    EXPECT_EQ(disconnect_answer,
              R"({"ok":true,"value":{"connected":false,"login":"","has_markers_scope":false,"notice":null}})");
    EXPECT_EQ(temporaries_in(models_), std::vector<std::string>{});
}

class KilledModelDownload : public CommandQueue {};

TEST_F(KilledModelDownload, TheNextStartLeavesNoTemporaryFile) {
    Proc editor({CVT_EXE, "invoke", "download_whisper_model", "{}"}, env_, dir_ / "invoke.err");
    ASSERT_TRUE(peers_.model_asked(60s)) << slurp(dir_ / "invoke.err");
    // Killed once the part file holds some of the model.
    std::vector<std::string> left;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        left = temporaries_in(models_);
        std::error_code ec;
        if (left.size() == 1 && fs::file_size(models_ / left[0], ec) > 0 && !ec) break;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("ggml-base.bin.tmp-" + std::to_string(editor.pid()) + "-", 0), 0u) << left[0];
    EXPECT_EQ(left[0].substr(left[0].size() - 5), ".part");
    ASSERT_EQ(::kill(editor.pid(), SIGKILL), 0);
    editor.wait();

    const auto next = run({CVT_EXE, "invoke", "whisper_models", "{}"}, env_, dir_);
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(temporaries_in(models_), std::vector<std::string>{});
}

}  // namespace command_queue_test

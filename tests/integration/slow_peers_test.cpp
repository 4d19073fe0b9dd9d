// Transfers through curl against honest peers that are slow and peers that
// stall, through `invoke`: a clip server that sends half and stops, a Pavilo
// receiver that reads at 10 KB/s and one that stops reading. A slow peer
// that keeps going is never cut off; one that stops ends the transfer within
// the stall bound; nothing half-written keeps a final name.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host_process.h"
#include "platform/process.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "support/time_scale.h"

using namespace cvt::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The HTTP bounds at a tenth: a 3 s stall bound.
constexpr const char* kHttpScale = "0.1";
constexpr const char* kStallSeconds = "3";
// How fast an honest slow peer reads; and how much the one that stops reads
// first.
constexpr std::size_t kSlowBytesPerSecond = 10 * 1024;
constexpr std::size_t kReadBeforeStopping = 8 * 1024;

enum class Peer { slow, stops };

class SlowPeers : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        CVT_REQUIRE(have_program("ffmpeg") && have_program("ffprobe"), "FFmpeg and ffprobe (not on the PATH)");
        dir_ = fresh_dir("slow-peers");
        data_ = dir_ / "data";
        clip_ = make_clip(dir_ / "clip.mp4");

        // A small receive buffer, as across a real network: on loopback the
        // peer's buffer would otherwise take tens of kilobytes between two
        // acknowledgements.
        svr_.set_socket_options([](socket_t s) {
            int one = 1;
            int small = 8 * 1024;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        });
        svr_.Get("/helix/clips", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"data":[{"id":"Abc","broadcaster_id":"42","title":"t","game_id":""}]})",
                          "application/json");
        });
        svr_.Get("/helix/clips/downloads", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"data":[{"landscape_download_url":")" + svr_.url("/media/Abc.mp4") + R"("}]})",
                          "application/json");
        });
        svr_.Get("/media/Abc.mp4", [this](const httplib::Request&, httplib::Response& r) { serve_clip(r); });
        svr_.Post("/api/content/upload-url", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"assetId":"asset-1","uploads":[{"kind":"video","url":")" + svr_.url("/put/video") +
                              R"(","headers":{}}]})",
                          "application/json");
        });
        svr_.Put("/put/video", [this](const httplib::Request&, httplib::Response& r, const httplib::ContentReader& rd) {
            keep(receive(rd));
            r.set_content("hecho", "text/plain");
        });
        svr_.Post("/api/content/complete", [this](const httplib::Request&, httplib::Response& r) {
            completes_++;
            r.set_content(R"({"assetId":"asset-9"})", "application/json");
        });
        svr_.Post("/api/media/upload",
                  [this](const httplib::Request&, httplib::Response& r, const httplib::ContentReader& rd) {
                      keep(receive(rd));
                      r.set_content(R"({"ok":true,"media":{"url":"https://cdn/m.mp4"}})", "application/json");
                  });
        ASSERT_TRUE(svr_.start());
    }
    void TearDown() override {
        release();
        svr_.stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // A real clip padded to about 120 KB with a `free` box, which players skip:
    // at 10 KB/s it takes longer to read than curl would wait on its own count.
    static fs::path make_clip(const fs::path& out) {
        auto made = cvt::platform::run_captured(
            "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=64x64:r=10:d=1",
                       "-c:v", "libx264", "-preset", "ultrafast", out.string()});
        EXPECT_TRUE(made && made->status.success());
        const std::uint32_t pad = 120 * 1024;
        std::string box = {char(pad >> 24), char(pad >> 16 & 0xff), char(pad >> 8 & 0xff), char(pad & 0xff)};
        box += "free";
        box.resize(pad, 'p');
        std::ofstream(out, std::ios::binary | std::ios::app) << box;
        return out;
    }

    // Reads a request's body as peer_ says: all of it at 10 KB/s, or the
    // first bytes and then nothing until the test ends.
    std::string receive(const httplib::ContentReader& rd) {
        std::string body;
        rd([&](const char* data, std::size_t n) {
            body.append(data, n);
            if (peer_ == Peer::stops && body.size() >= kReadBeforeStopping) {
                wait_for_release();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / kSlowBytesPerSecond));
            return true;
        });
        return body;
    }

    // Half the clip, then nothing until the test ends; the whole clip to a
    // later request.
    void serve_clip(httplib::Response& r) {
        const std::string clip = slurp(clip_);
        const bool first = clip_requests_++ == 0;
        r.set_content_provider(clip.size(), "video/mp4",
                               [this, clip, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (first && offset >= clip.size() / 2) {
                                       wait_for_release();
                                       return false;
                                   }
                                   const std::size_t end = first ? clip.size() / 2 : clip.size();
                                   return sink.write(clip.data() + offset, end - offset);
                               });
    }

    void keep(std::string body) {
        std::lock_guard lk(m_);
        received_ = std::move(body);
    }
    std::string received() {
        std::lock_guard lk(m_);
        return received_;
    }

    void wait_for_release() {
        std::unique_lock lk(m_);
        released_cv_.wait(lk, [this] { return released_; });
    }
    void release() {
        std::lock_guard lk(m_);
        released_ = true;
        released_cv_.notify_all();
    }

    struct Timed {
        ProcessResult result;
        std::chrono::steady_clock::duration took;
    };
    Timed invoke(const std::string& command, const std::string& args) {
        const auto start = std::chrono::steady_clock::now();
        auto r = run({CVT_EXE, "invoke", command, args},
                     {{"XDG_DATA_HOME", data_.string()},
                      {"CORVANTA_TWITCH_ID_URL", svr_.url()},
                      {"CORVANTA_TWITCH_HELIX_URL", svr_.url("/helix/")},
                      {"CORVANTA_PAVILO_URL", svr_.url()},
                      {"CORVANTA_HTTP_TIMEOUT_SCALE", kHttpScale},
                      {"TMPDIR", dir_.string()}},
                     dir_);
        return {std::move(r), std::chrono::steady_clock::now() - start};
    }

    fs::path profile() const { return data_ / "com.corvantastudio.corvantaclipedit"; }
    void write_profile(const std::string& name, const std::string& text) {
        fs::create_directories(profile());
        std::ofstream(profile() / name, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir_, data_, clip_;
    LoopbackHttp svr_;
    std::atomic<Peer> peer_{Peer::slow};
    std::atomic<int> clip_requests_{0};
    std::atomic<int> completes_{0};
    std::string received_;
    std::mutex m_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

}  // namespace

struct UploadCase {
    std::string name;
    std::string command;
    Peer peer;
    std::string rejection;  // empty: the upload completes
};

// The row's name in ctest's list, instead of its bytes.
[[maybe_unused]] void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class SlowUpload : public SlowPeers, public ::testing::WithParamInterface<UploadCase> {};

const std::string kStalled = std::string("el servidor no recibió ni envió datos en ") + kStallSeconds + " s.";

// Each row runs for seconds of slow reading, so each is a test of its own.
INSTANTIATE_TEST_SUITE_P(Rows, SlowUpload,
                         ::testing::Values(UploadCase{"LinkedSlowReader", "pavilo_send_clip", Peer::slow, ""},
                                           UploadCase{"LinkedStopsReading", "pavilo_send_clip", Peer::stops,
                                                      "La subida falló: La transferencia se detuvo: " + kStalled},
                                           UploadCase{"SettingsSlowReader", "send_to_pavilo", Peer::slow, ""},
                                           UploadCase{"SettingsStopsReading", "send_to_pavilo", Peer::stops,
                                                      "No se pudo hablar con el Pavilo: " + kStalled}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

TEST_P(SlowUpload, ASlowReaderGetsTheWholeClipAndOneThatStopsEndsTheUpload) {
    const UploadCase& c = GetParam();
    write_profile("twitch.json", R"({"access_token":"tok","refresh_token":"r","login":"ana","user_id":"42"})");
    write_profile("pavilo.json",
                  c.command == "pavilo_send_clip"
                      ? R"({"credential":"cred","connector_id":"k0","corv_id":"C0","login":"ana"})"
                      : R"({"base_url":")" + svr_.url() + R"(","secret":"s","user_id":"u","guild_id":"g"})");
    peer_ = c.peer;
    auto r = invoke(c.command, R"({"path":")" + clip_.string() + R"(","source":null})");
    const std::string clip = slurp(clip_);
    if (c.rejection.empty()) {
        EXPECT_EQ(r.result.code, 0) << r.result.last_err_line();
        // The clip goes whole, or in base64 inside a JSON body.
        EXPECT_GE(received().size(), clip.size());
        if (c.command == "pavilo_send_clip") {
            EXPECT_EQ(received(), clip);
            EXPECT_EQ(completes_, 1);
        }
    } else {
        EXPECT_EQ(r.result.code, 1);
        EXPECT_EQ(r.result.last_err_line(), c.rejection);
        EXPECT_LT(r.took, scaled(12s)) << std::chrono::duration<double>(r.took).count() << " s";
        EXPECT_EQ(completes_, 0);
    }
}

TEST_F(SlowPeers, AClipThatStallsHalfwayIsRefusedWithNothingLeft) {
    write_profile("twitch.json",
                  R"({"access_token":"tok","refresh_token":"r","login":"ana","user_id":"42","scopes":[]})");
    // The first request gets half the clip and a stall, any later one the
    // whole: a retry that appended would save half and whole together.
    auto stalled = invoke("download_twitch_clip", R"({"url":"Abc"})");
    EXPECT_EQ(stalled.result.code, 1);
    EXPECT_EQ(stalled.result.last_err_line().rfind(
                  "La descarga del clip falló: El servidor no respondió a tiempo. Comprueba tu conexión y prueba de "
                  "nuevo. curl: (28) ",
                  0),
              0u)
        << stalled.result.last_err_line();
    EXPECT_LT(stalled.took, scaled(12s)) << std::chrono::duration<double>(stalled.took).count() << " s";
    EXPECT_EQ(clip_requests_, 1);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(profile() / "clips", ec)) << ec.message();

    // The next download is a fresh file, byte for byte the served one.
    auto whole = invoke("download_twitch_clip", R"({"url":"Abc"})");
    ASSERT_EQ(whole.result.code, 0) << whole.result.last_err_line();
    EXPECT_EQ(slurp(profile() / "clips" / "Abc.mp4"), slurp(clip_));
    EXPECT_EQ(std::distance(fs::directory_iterator(profile() / "clips"), fs::directory_iterator()), 1);
}

// Transfers through curl against honest peers that are slow and peers that
// stall, through `invoke`: a clip server that sends half and stops, Pavilo
// receivers that read at 10 KB/s, read in bursts, answer long after the last
// byte, stop reading, or never answer. A slow peer that keeps going is never
// cut off; one that stops ends the transfer within the stall bound, one that
// never answers within the answer bound; nothing half-written keeps a final
// name. The HTTP bounds are shortened and stretch with CVT_TIME_SCALE.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// The real bounds: a stall of 30 s, five minutes for the answer after the
// last byte.
constexpr double kStallSeconds = 30;
constexpr double kAnswerSeconds = 300;
// How fast an honest slow peer reads; and how much the one that stops reads
// first.
constexpr std::size_t kSlowBytesPerSecond = 10 * 1024;
constexpr std::size_t kReadBeforeStopping = 8 * 1024;
// What a bursty peer reads at once, three times in each stall bound.
constexpr std::size_t kBurstBytes = 16 * 1024;

enum class Peer { slow, stops, bursts, answers_late, never_answers };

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
        // acknowledgements. Or a large one, which acknowledges the whole clip
        // at once and leaves the reading to happen out of the sender's sight,
        // as the last megabytes of a large clip do on any network.
        svr_.set_socket_options([buffer = buffer_bytes_](socket_t s) {
            int one = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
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
            answer_when_due();
            r.set_content("hecho", "text/plain");
        });
        svr_.Post("/api/content/complete", [this](const httplib::Request&, httplib::Response& r) {
            completes_++;
            r.set_content(R"({"assetId":"asset-9"})", "application/json");
        });
        svr_.Post("/api/media/upload",
                  [this](const httplib::Request&, httplib::Response& r, const httplib::ContentReader& rd) {
                      keep(receive(rd));
                      answer_when_due();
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

    // Reads a request's body as peer_ says: all of it at 10 KB/s, in bursts
    // a third of the stall bound apart, at once, or the first bytes and then
    // nothing until the test ends.
    std::string receive(const httplib::ContentReader& rd) {
        std::string body;
        std::size_t burst = 0;
        rd([&](const char* data, std::size_t n) {
            body.append(data, n);
            switch (peer_.load()) {
                case Peer::stops:
                    if (body.size() < kReadBeforeStopping) break;
                    wait_for_release();
                    return false;
                case Peer::slow:
                    std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / kSlowBytesPerSecond));
                    break;
                case Peer::bursts:
                    if ((burst += n) < kBurstBytes) break;
                    burst = 0;
                    std::this_thread::sleep_for(stall_bound() / 3);
                    break;
                case Peer::answers_late:
                case Peer::never_answers: break;
            }
            return true;
        });
        return body;
    }

    // After the last byte: an answer twice the stall bound later, or none
    // until the test ends.
    void answer_when_due() {
        if (peer_ == Peer::answers_late) std::this_thread::sleep_for(stall_bound() * 2);
        if (peer_ == Peer::never_answers) wait_for_release();
    }

    std::chrono::duration<double> stall_bound() const {
        return std::chrono::duration<double>(seam_seconds(http_scale_, kStallSeconds));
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
                      {"CORVANTA_HTTP_TIMEOUT_SCALE", http_scale_},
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
    // The HTTP bounds at a tenth on a quiet machine: a 3 s stall bound.
    std::string http_scale_ = http_timeout_scale(0.1);
    int buffer_bytes_ = 8 * 1024;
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

enum class Outcome { completes, stalls, unanswered };

struct UploadCase {
    std::string name;
    std::string command;
    Peer peer;
    Outcome outcome;
    // The HTTP bounds' fraction on a quiet machine: short enough for the
    // row to take seconds, long enough for its peer's honest pace.
    double http_fraction = 0.1;
};

// The row's name in ctest's list, instead of its bytes.
[[maybe_unused]] void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class SlowUpload : public SlowPeers, public ::testing::WithParamInterface<UploadCase> {
protected:
    void SetUp() override {
        http_scale_ = http_timeout_scale(GetParam().http_fraction);
        if (GetParam().peer != Peer::slow && GetParam().peer != Peer::stops) buffer_bytes_ = 1 << 20;
        SlowPeers::SetUp();
    }

    // The sentence of each way an upload ends early, as each command words it.
    std::string rejection(const UploadCase& c) const {
        const bool linked = c.command == "pavilo_send_clip";
        char stall[64];
        std::snprintf(stall, sizeof stall, "%.0f", std::max(1.0, seam_seconds(http_scale_, kStallSeconds)));
        const long answer = std::lround(seam_seconds(http_scale_, kAnswerSeconds));
        const std::string wait = answer >= 60 && answer % 60 == 0 ? std::to_string(answer / 60) + " min"
                                                                  : std::to_string(std::max(1L, answer)) + " s";
        if (c.outcome == Outcome::stalls)
            return (linked ? "La subida falló: La transferencia se detuvo: " : "No se pudo hablar con el Pavilo: ") +
                   std::string("el servidor no recibió ni envió datos en ") + stall + " s.";
        return linked ? "La subida falló: El servidor recibió el archivo entero pero no respondió en " + wait +
                            ". Prueba de nuevo más tarde."
                      : "No se pudo hablar con el Pavilo: el servidor recibió el archivo entero pero no respondió en " +
                            wait + ".";
    }
};

// Each row runs for seconds of slow reading, so each is a test of its own.
// The peers that go quiet after the last byte read into a large buffer
// (SetUp): the whole clip is acknowledged long before they answer.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlowUpload,
    ::testing::Values(
        UploadCase{"LinkedSlowReader", "pavilo_send_clip", Peer::slow, Outcome::completes},
        UploadCase{"LinkedStopsReading", "pavilo_send_clip", Peer::stops, Outcome::stalls},
        UploadCase{"LinkedReadsInBursts", "pavilo_send_clip", Peer::bursts, Outcome::completes, 0.04},
        UploadCase{"LinkedAnswersLate", "pavilo_send_clip", Peer::answers_late, Outcome::completes, 0.04},
        UploadCase{"LinkedNeverAnswers", "pavilo_send_clip", Peer::never_answers, Outcome::unanswered, 0.02},
        UploadCase{"SettingsSlowReader", "send_to_pavilo", Peer::slow, Outcome::completes},
        UploadCase{"SettingsStopsReading", "send_to_pavilo", Peer::stops, Outcome::stalls},
        UploadCase{"SettingsAnswersLate", "send_to_pavilo", Peer::answers_late, Outcome::completes, 0.04},
        UploadCase{"SettingsNeverAnswers", "send_to_pavilo", Peer::never_answers, Outcome::unanswered, 0.02}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return info.param.name; });

TEST_P(SlowUpload, AnHonestPeerGetsTheWholeClipAndOneThatStopsEndsTheUpload) {
    const UploadCase& c = GetParam();
    write_profile("twitch.json", R"({"access_token":"tok","refresh_token":"r","login":"ana","user_id":"42"})");
    write_profile("pavilo.json",
                  c.command == "pavilo_send_clip"
                      ? R"({"credential":"cred","connector_id":"k0","corv_id":"C0","login":"ana"})"
                      : R"({"base_url":")" + svr_.url() + R"(","secret":"s","user_id":"u","guild_id":"g"})");
    peer_ = c.peer;
    auto r = invoke(c.command, R"({"path":")" + clip_.string() + R"(","source":null})");
    const std::string clip = slurp(clip_);
    if (c.outcome == Outcome::completes) {
        EXPECT_EQ(r.result.code, 0) << r.result.last_err_line();
        // The clip goes whole, or in base64 inside a JSON body.
        EXPECT_GE(received().size(), clip.size());
        if (c.command == "pavilo_send_clip") {
            EXPECT_EQ(received(), clip);
            EXPECT_EQ(completes_, 1);
        }
    } else {
        EXPECT_EQ(r.result.code, 1);
        EXPECT_EQ(r.result.last_err_line(), rejection(c));
        // A missing answer is waited for the whole of its bound, and not
        // much longer.
        const double answer_bound = seam_seconds(http_scale_, kAnswerSeconds);
        if (c.outcome == Outcome::unanswered) {
            EXPECT_GE(r.took, std::chrono::duration<double>(answer_bound));
        }
        EXPECT_LT(r.took,
                  std::chrono::duration<double>(c.outcome == Outcome::unanswered ? answer_bound : 0) + scaled(12s))
            << std::chrono::duration<double>(r.took).count() << " s";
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

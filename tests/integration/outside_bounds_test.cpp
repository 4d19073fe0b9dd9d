// The Twitch and Pavilo commands through `invoke` against loopback stand-ins
// that misbehave: a peer that never answers, answers without end, answers
// 100 MB or sends an enormous error message. Every command must answer a
// short sentence within its bound and under 100 MB; the time bounds are
// scaled down through CORVANTA_HTTP_TIMEOUT_SCALE so that "never" ends in
// about a second on a quiet machine (stretched by CVT_TIME_SCALE). Also: which Pavilo addresses are stored, where the
// shared secret may go, and the revocation of the Twitch token on disconnect.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host_process.h"
#include "measured_invoke.h"
#include "platform/process.h"
#include "raw_conn.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "support/proc_inspect.h"
#include "support/requirements.h"
#include "support/time_scale.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// The token text is distinctive on purpose: the disconnect test searches the request body, the
// stored file and the command lines for it.
constexpr const char* kSession =
    R"({"access_token":"tok-SECRET-1","refresh_token":"r","login":"ana","user_id":"42","scopes":[]})";

// What an `invoke` may hold at its peak, curl and ffprobe included.
constexpr long kMaxResidentKib = 100 * 1024;

// A port that takes connections and never reads or answers them.
class SilentPort {
public:
    // Listens but never calls accept. The kernel completes the handshake for connections in the
    // queue, so a client connects, sends its request and then waits for an answer that does not
    // come.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address structure is zeroed, so the port is 0 and the system chooses a free one;
        // getsockname reads it back. If a step fails, port_ stays 0.
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Selects how serve answers. The media_ modes answer the clip lookups properly and misbehave in
// the video itself, so that the command gets as far as the download.
enum class Mode { endless, huge, long_error, media_endless, media_endless_mp4, media_not_video, ok };

// The start of an MP4: a 24-byte `ftyp` box.
const std::string kMp4Start(
    "\0\0\0\x18"
    "ftypmp42\0\0\0\0mp42isom",
    24);

// Runs commands as child processes against a server inside the test's own process. SetUp stores a
// signed-in profile, makes a one-second clip and starts the server. A test then picks mode_, calls
// invoke with the address the command is to use, and judges the exit code, the last error line,
// the time and the peak memory. Meanwhile serve runs on the server's threads, noting each request
// before answering it.
class OutsideBounds : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        CVT_REQUIRE(have_program("ffmpeg") && have_program("ffprobe"), "FFmpeg and ffprobe (not on the PATH)");
        dir_ = fresh_dir("outside");
        data_ = dir_ / "data";
        write_profile("twitch.json", kSession);
        clip_ = dir_ / "c.mp4";
        auto made = cvt::platform::run_captured(
            "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=64x64:r=10:d=1",
                       "-c:v", "libx264", "-preset", "ultrafast", clip_.string()});
        ASSERT_TRUE(made && made->status.success());

        // One handler takes any path by GET, POST or PUT, so a request to an unexpected address is
        // recorded as well.
        auto any = [this](const httplib::Request& q, httplib::Response& r) { serve(q, r); };
        svr_.Get(".*", any);
        svr_.Post(".*", any);
        svr_.Put(".*", any);
        ASSERT_TRUE(svr_.start());
    }
    void TearDown() override {
        // The server stops first: its handlers use the vectors and the mutex, which are declared
        // after svr_ and therefore destroyed before it.
        svr_.stop();
        // dir_ is still empty when a requirement ended SetUp before the folder was made.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void serve(const httplib::Request& q, httplib::Response& r) {
        {
            // The lock covers the recording only, so a long answer does not hold up other requests
            // or the test.
            std::lock_guard lk(m_);
            // A request without the header is noted with nothing after "secret=".
            seen_.push_back(q.path + " secret=" + q.get_header_value("X-Overlay-Secret"));
            if (q.path == "/oauth2/revoke") {
                revoke_bodies_.push_back(q.body);
                // Taken while the request still waits for its answer, so the process that sent it
                // is running and its command line can be read.
                for (auto& line : descendant_cmdlines()) revoke_cmdlines_.push_back(std::move(line));
            }
        }
        // Read once, so that a request is answered in a single mode from start to end.
        const Mode mode = mode_.load();
        const bool media = q.path.rfind("/media/", 0) == 0;
        if (q.path == "/oauth2/revoke") {
            r.status = revoke_status_;
            return;
        }
        // Paths other than the two lookups and /media/ fall through to the long refusal at the
        // end.
        if (mode == Mode::media_endless || mode == Mode::media_endless_mp4 || mode == Mode::media_not_video) {
            if (q.path == "/helix/clips")
                return r.set_content(R"({"data":[{"id":"Abc","broadcaster_id":"42","title":"t","game_id":""}]})",
                                     "application/json");
            // The download address leads back to this same server, whose /media/ branch then sends
            // the misbehaving video.
            if (q.path == "/helix/clips/downloads")
                return r.set_content(R"({"data":[{"landscape_download_url":")" + svr_.url("/media/Abc.mp4") + R"("}]})",
                                     "application/json");
            // Starts like an MP4, and is not one.
            if (media && mode == Mode::media_not_video)
                return r.set_content(kMp4Start + std::string(1 << 20, '\0'), "video/mp4");
            if (media) return endless(r, mode == Mode::media_endless_mp4 ? kMp4Start : "");
        }
        if (mode == Mode::ok) return r.set_content(R"({"ok":true})", "application/json");
        if (mode == Mode::endless) return endless(r);
        if (mode == Mode::huge) {
            // The length is declared in advance and sent in pieces of up to 64 KiB. That takes
            // 1526 calls, and the smaller of the two sizes keeps the last one to the 57,600 bytes
            // that remain.
            r.set_content_provider(100'000'000, "application/json",
                                   [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                       static const std::string block(1 << 16, 'x');
                                       (void)offset;
                                       return sink.write(block.data(), std::min(length, block.size()));
                                   });
            return;
        }
        // A refusal whose message is megabytes of lines.
        std::string msg;
        // Only the path used by the single-line test gets 1 MiB; other refusals carry 10 MiB. The
        // text goes under both keys, so the body is about twice that size.
        const std::size_t size = q.path.rfind("/long-but-kept", 0) == 0 ? 1 << 20 : 10 << 20;
        msg.reserve(size + 64);
        while (msg.size() < size) msg += "línea\\nde error ";
        // The break is a JSON escape, so the body stays valid JSON and the client finds a real
        // line break in the message after parsing.
        r.status = 400;
        r.set_content(R"({"message":")" + msg + R"(","error":")" + msg + R"("})", "application/json");
    }
    // Sends start once and then blocks of 64 KiB until the client goes away. There is no declared
    // length, so the client cannot know the size beforehand.
    static void endless(httplib::Response& r, const std::string& start = "") {
        r.set_chunked_content_provider("application/octet-stream",
                                       [start](std::size_t offset, httplib::DataSink& sink) {
                                           static const std::string block(1 << 16, 'z');
                                           // An offset of 0 marks the first call. An empty start
                                           // is skipped so that the first write carries data.
                                           if (offset == 0 && !start.empty())
                                               return sink.write(start.data(), start.size());
                                           return sink.write(block.data(), block.size());
                                       });
    }

    // The peak of a call that reads nothing from any peer, in this build.
    long idle_kib() {
        // Measured at the first use and kept for the rest of the test; 0 means not measured yet.
        if (idle_kib_ == 0) idle_kib_ = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", {}, dir_).max_rss_kib;
        return idle_kib_;
    }
    long idle_kib_ = 0;

    // Points both services at the same base address. The fixed entries are written after the
    // caller's, so a test can add variables such as a proxy but cannot replace these.
    Measured invoke(const std::string& command, const std::string& args, const std::string& base,
                    std::map<std::string, std::string> extra = {}) {
        extra["XDG_DATA_HOME"] = data_.string();
        extra["CORVANTA_TWITCH_ID_URL"] = base;
        extra["CORVANTA_TWITCH_HELIX_URL"] = base + "/helix/";
        extra["CORVANTA_PAVILO_URL"] = base;
        // Taken as it stands, a factor of 0.02 turns a limit of 50 seconds into one.
        extra["CORVANTA_HTTP_TIMEOUT_SCALE"] = http_timeout_scale(0.02);
        extra["TMPDIR"] = dir_.string();
        return invoke_measured(command, args, extra, dir_);
    }

    fs::path profile() const { return data_ / "com.corvantastudio.corvantaclipedit"; }
    void write_profile(const std::string& name, const std::string& text) {
        fs::create_directories(profile());
        std::ofstream(profile() / name, std::ios::binary) << text;
    }
    // Written directly into the profile, these settings do not pass through save_pavilo_settings,
    // so a test can store an address which that command refuses. The address is inserted unescaped
    // and must hold no quotes or backslashes.
    std::string settings(const std::string& base) const {
        return "{\n  \"base_url\": \"" + base +
               "\",\n  \"secret\": \"shh-SECRET\",\n  \"user_id\": \"u\",\n  \"guild_id\": \"g\"\n}";
    }
    // Returns a copy made under the lock, because a server thread may be adding to the list.
    std::vector<std::string> seen() {
        std::lock_guard lk(m_);
        return seen_;
    }

    fs::path dir_, data_, clip_;
    LoopbackHttp svr_;
    // Atomic because the test's thread sets it and the server's threads read it.
    std::atomic<Mode> mode_{Mode::ok};
    int revoke_status_ = 200;
    // Guards the three vectors below, which the server's threads fill and the tests read.
    std::mutex m_;
    std::vector<std::string> seen_;
    std::vector<std::string> revoke_bodies_;
    std::vector<std::string> revoke_cmdlines_;
};

}  // namespace

namespace {

// What a peer does to every outside command: each way takes every command
// its bound's worth of seconds at most, so each way is a test of its own for
// the commands of each service (all of them at once held the run a minute).
struct PeerCase {
    // Becomes part of the test's name, where GoogleTest allows letters, digits and underscores
    // only, hence the separate readable text in what.
    std::string name;
    std::string what;
    Mode mode;
    // When true the command is sent to a SilentPort and mode plays no part.
    bool silent;
};

enum class Service { twitch, pavilo };

class EveryOutsideCommand : public OutsideBounds,
                            public ::testing::WithParamInterface<std::tuple<PeerCase, Service>> {};

}  // namespace

// Four peers and two services make eight tests, with names such as NeverAnswersTwitch.
INSTANTIATE_TEST_SUITE_P(
    Peers, EveryOutsideCommand,
    ::testing::Combine(::testing::Values(PeerCase{"NeverAnswers", "never answers", Mode::ok, true},
                                         PeerCase{"AnswersWithoutEnd", "answers without end", Mode::endless, false},
                                         PeerCase{"Answers100MB", "answers 100 MB", Mode::huge, false},
                                         PeerCase{"ATenMiBErrorMessage", "a 10 MiB error message", Mode::long_error,
                                                  false}),
                       ::testing::Values(Service::twitch, Service::pavilo)),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) == Service::twitch ? "Twitch" : "Pavilo");
    });

TEST_P(EveryOutsideCommand, AnswersShortlyWhateverThePeerDoes) {
    const auto& [c, service] = GetParam();
    SilentPort silent;
    const std::string clip_args = R"({"path":")" + clip_.string() + R"(","source":null})";
    std::vector<std::pair<std::string, std::string>> commands;
    if (service == Service::twitch) {
        // The login call has no pause between polls and a code valid for 60 seconds. With an
        // unstretched bound of 15 seconds, waiting until the code runs out would fail the test.
        commands = {
            {"twitch_start_login", "{}"},
            {"twitch_finish_login", R"({"deviceCode":"d","interval":0,"expiresIn":60})"},
            {"twitch_recent_streams", "{}"},
            {"twitch_stream_moments", R"({"streamId":"1","startedAt":"2024-01-01T00:00:00Z","durationMs":1000})"},
            {"download_twitch_clip", R"({"url":"Abc"})"},
        };
    } else {
        commands = {
            {"pavilo_pair", "{}"},
            {"pavilo_send_clip", clip_args},
            {"send_to_pavilo", R"({"path":")" + clip_.string() + "\"}"},
        };
    }
    // One at a time: commands run side by side under the sanitizers starve
    // each other of the processor and would measure the machine, not the bound.
    const auto bound = std::chrono::duration<double>(15 * time_scale());
    mode_ = c.mode;
    const std::string base = c.silent ? silent.url() : svr_.url();
    // The stored address must be this peer's, so the file is written after base is known.
    write_profile("pavilo.json", settings(base));
    for (const auto& [command, args] : commands) {
        const std::string what = c.what + ", " + command;
        auto r = invoke(command, args, base);
        // None of these peers gives a usable answer, so exit code 0 would mean that the command
        // took one for success.
        EXPECT_NE(r.code, 0) << what << ": " << r.out;
        const std::string line = r.last_err_line;
        EXPECT_FALSE(line.empty()) << what;
        EXPECT_LT(line.size(), 1024u) << what << ": " << line.substr(0, 300);
        EXPECT_LT(r.took, bound) << what;
        // The idle peak goes in beside the limit because a build under the sanitizers uses more
        // memory before it reads anything from a peer.
        EXPECT_TRUE(peak_within(r.max_rss_kib, kMaxResidentKib, idle_kib()))
            << what << ": " << r.max_rss_kib / 1024 << " MiB, idle " << idle_kib() / 1024 << " MiB";
    }
}

TEST_F(OutsideBounds, APeersLongMessageBecomesOneShortLine) {
    // The stored address includes a path, which makes serve choose the 1 MiB message for the
    // upload.
    write_profile("pavilo.json", settings(svr_.url("/long-but-kept")));
    mode_ = Mode::long_error;
    auto r = invoke("send_to_pavilo", R"({"path":")" + clip_.string() + "\"}", svr_.url());
    ASSERT_NE(r.code, 0);
    const std::string line = r.last_err_line;
    // The message begins "línea", a line break, "de error", so the expected text also shows the
    // break turned into a space.
    EXPECT_EQ(line.rfind("El Pavilo rechazó el clip (400): línea de error línea", 0), 0u) << line.substr(0, 300);
    EXPECT_LT(line.size(), 1024u);
}

TEST_F(OutsideBounds, AClipDownloadKeepsOnlyABoundedVideo) {
    const std::string not_video = "Lo descargado no es un vídeo: no se ha guardado el clip.";
    struct Case {
        std::string what;
        Mode mode;
        std::string refusal;
    };
    const Case cases[] = {
        // Refused at its first bytes, not after 500 MiB.
        {"endless junk", Mode::media_endless, not_video},
        // Only ffprobe, at the end, can tell.
        {"an MP4 start and zeros", Mode::media_not_video, not_video},
        {"an endless MP4", Mode::media_endless_mp4,
         "La descarga del clip falló: se detuvo al pasar de 500 MiB, más de lo que puede ocupar un clip de Twitch."},
    };
    for (const auto& c : cases) {
        mode_ = c.mode;
        auto r = invoke("download_twitch_clip", R"({"url":"Abc"})", svr_.url());
        EXPECT_NE(r.code, 0) << c.what;
        EXPECT_EQ(r.last_err_line, c.refusal) << c.what;
        std::error_code ec;
        // On an error this overload returns false, so the clips folder must exist and hold
        // nothing, not even a partial download.
        EXPECT_TRUE(fs::is_empty(profile() / "clips", ec)) << c.what;
        EXPECT_TRUE(peak_within(r.max_rss_kib, kMaxResidentKib, idle_kib()))
            << c.what << ": " << r.max_rss_kib / 1024 << " MiB, idle " << idle_kib() / 1024 << " MiB";
        // Only endless junk has a time limit here, as it can be refused at its first bytes. The
        // endless MP4 has to reach 500 MiB before it is stopped.
        if (c.mode == Mode::media_endless) {
            EXPECT_LT(r.took, std::chrono::duration<double>(5 * time_scale())) << c.what;
        }
    }
}

TEST_F(OutsideBounds, PaviloAddressesAndWhereTheSecretMayGo) {
    const std::string refused =
        "La dirección del Pavilo tiene que ser https:// seguida solo del nombre del servidor (y, si hace falta, el "
        "puerto), sin usuario, espacios ni ruta.";
    const std::pair<std::string, bool> addresses[] = {
        {"ok", false},
        {"--exec=id", false},
        {"a\\nb", false},
        {"<script>alert(1)</script>", false},
        {"https://pavílo.example", false},
        {"http://pavilo.example", false},
        {"https://ana:pw@pavilo.example", false},
        {"https://pavilo.example:8443", true},
        {svr_.url(), true},
    };
    for (const auto& [address, stored] : addresses) {
        auto r =
            invoke("save_pavilo_settings",
                   R"({"baseUrl":")" + address + R"(","secret":"shh-SECRET","userId":"u","guildId":"g"})", svr_.url());
        EXPECT_EQ(r.code == 0, stored) << address << ": " << r.last_err_line;
        if (!stored) {
            EXPECT_EQ(r.last_err_line, refused) << address;
        }
    }

    // A file written before the rule, naming a plain http host elsewhere: the
    // send refuses, even with a proxy that would carry the request to the
    // stand-in. Over loopback http the stand-in gets the secret.
    const std::map<std::string, std::string> proxy{
        {"http_proxy", svr_.url()}, {"HTTP_PROXY", svr_.url()}, {"no_proxy", ""}, {"NO_PROXY", ""}};
    const std::string send = R"({"path":")" + clip_.string() + "\"}";
    write_profile("pavilo.json", settings("http://pavilo.example"));
    auto far = invoke("send_to_pavilo", send, svr_.url(), proxy);
    EXPECT_NE(far.code, 0);
    EXPECT_EQ(far.last_err_line,
              "Esa dirección no es segura: solo se admite https:// (o http:// hacia este mismo equipo).");
    EXPECT_TRUE(seen().empty());

    write_profile("pavilo.json", settings(svr_.url()));
    auto near = invoke("send_to_pavilo", send, svr_.url());
    EXPECT_EQ(near.code, 0) << near.last_err_line;
    // Exactly one request is expected, to the upload path, with the secret in its header.
    EXPECT_EQ(seen(), (std::vector<std::string>{"/api/media/upload secret=shh-SECRET"}));
}

TEST_F(OutsideBounds, DisconnectRevokesTheTokenAndForgetsItAnyway) {
    const std::string forgotten = R"("connected":false,"login":"","has_markers_scope":false)";
    struct Case {
        int status;
        bool notice;
    };
    for (const auto& c : {Case{200, false}, Case{400, true}}) {
        // Written again for each round, because the disconnect before it removed the session.
        write_profile("twitch.json", kSession);
        revoke_status_ = c.status;
        auto r = invoke("twitch_disconnect", "{}", svr_.url());
        // Disconnecting succeeds even when the service answers 400; the difference is only the
        // notice checked below.
        ASSERT_EQ(r.code, 0) << r.last_err_line;
        EXPECT_NE(r.out.find(forgotten), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Twitch no confirmó") != std::string::npos, c.notice) << r.out;
        const std::string stored = cvt::test::slurp(profile() / "twitch.json");
        EXPECT_EQ(stored.find("tok-SECRET-1"), std::string::npos);
    }
    std::lock_guard lk(m_);
    // One revocation for each of the two rounds, so a refused one is not repeated.
    ASSERT_EQ(revoke_bodies_.size(), 2u);
    for (const auto& body : revoke_bodies_) EXPECT_NE(body.find("token=tok-SECRET-1"), std::string::npos) << body;
    // Without this flag the check on the command lines would also pass if none had been captured.
    bool saw_curl = false;
    for (const auto& line : revoke_cmdlines_) {
        saw_curl |= line.find("curl") != std::string::npos;
        // Other processes can read a command line through /proc, so the token has to reach curl
        // some other way.
        EXPECT_EQ(line.find("tok-SECRET"), std::string::npos) << line;
    }
    EXPECT_TRUE(saw_curl);
}

// The account commands through `invoke`: the device-code login against a
// loopback identity endpoint and Helix, the stored session, and the links.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "host_process.h"
#include "json/read.h"
#include "json/value.h"
#include "platform/process.h"
#include "support/private_tree.h"
#include "testbed/loopback_http.h"
#include "support/requirements.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// Compared with the program's whole output, so member order matters. Unlike `kSignedOff` it has no
// `notice` member: `twitch_status` answers without one.
constexpr const char* kDisconnected = R"({"connected":false,"login":"","has_markers_scope":false})";
// What twitch_disconnect answers when the token was revoked or there was none.
constexpr const char* kSignedOff = R"({"connected":false,"login":"","has_markers_scope":false,"notice":null})";

// Each test gets its own folder and its own loopback server, and runs the program as a child
// process whose environment points at both. The handlers run on the server's side while the test
// waits for the child, so a test steers them through the ids and codes it sends and reads back
// what they recorded afterwards.
class TwitchAccount : public ::testing::Test {
protected:
    // The order matters: the folder comes first because the script is written into it, the routes
    // are registered before the server starts, and `base_` is filled last because the address
    // comes from the running server. Handlers that need `base_` capture `this` and read it when a
    // request arrives, so they see the final value.
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        dir_ = fresh_dir("twitch");
        data_ = dir_ / "data";
        fs::create_directories(dir_ / "bin");
        // Stands in for the desktop's browser opener: records its arguments.
        std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (dir_ / "opened").string()
                                                 << "'\nprintf '\\n' >> '" << (dir_ / "opened").string() << "'\n";
        // A file written through a stream has no execute permission, and without it the script
        // could not be run as a command found on the PATH.
        fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);

        // Keeps the request body so that a test can check the client id and the scopes. The
        // activation page it names lies on this same server, which is the case where the program
        // opens the page it was given.
        svr_.Post("/oauth2/device", [this](const httplib::Request& req, httplib::Response& res) {
            device_body_ = req.body;
            res.set_content(R"({"device_code":"dev-1","expires_in":1800,"interval":5,"user_code":"ABCD-EFGH",)"
                            R"("verification_uri":")" +
                                base_ + R"(/activate?public=true"})",
                            "application/json");
        });
        // Disconnecting revokes the token here first.
        svr_.Post("/oauth2/revoke", [](const httplib::Request&, httplib::Response&) {});
        // Chosen by passing `base_ + "/elsewhere"` as the identity address. The page it names is
        // on a foreign host, and the program is expected to open its built-in one instead. The
        // reply also leaves out `interval` and `expires_in`, and the start must still succeed.
        svr_.Post("/elsewhere/oauth2/device", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"device_code":"d","user_code":"U","verification_uri":"https://evil.example/activate"})",
                            "application/json");
        });
        // The spaces around the message are deliberate: the user is expected to see `invalid
        // client` without them.
        svr_.Post("/refusing/oauth2/device", [](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content(R"({"status":400,"message":" invalid client "})", "application/json");
        });
        // The device code selects the scenario, so `finish("denied")` gets the denied answer. No
        // state is needed except for the two codes whose answer changes from one poll to the next.
        svr_.Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string code = req.get_param_value("device_code");
            // Checked before any scenario, so a poll with the wrong grant type or a client id that
            // is not 30 characters long fails every login test instead of passing unnoticed.
            if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:device_code" ||
                req.get_param_value("client_id").size() != 30) {
                res.status = 400;
                res.set_content(R"({"message":"bad request"})", "application/json");
                return;
            }
            // Returns nothing, which lets the handler write `return reply(...)` to answer and
            // leave in one statement. Capturing by reference is fine because it is used only while
            // this request is handled.
            auto reply = [&](int status, const std::string& body) {
                res.status = status;
                res.set_content(body, "application/json");
            };
            // Three polls, told apart by how many times are already recorded: pending, slow down,
            // then the token. The first reason comes in `message` and the second in `error`, both
            // in unusual letter case, so the program has to look in both members and ignore case.
            if (code == "slow-then-ok") {
                const std::lock_guard lock(mutex_);
                poll_times_.push_back(std::chrono::steady_clock::now());
                if (poll_times_.size() == 1) return reply(400, R"({"status":400,"message":"authorization_PENDING"})");
                if (poll_times_.size() == 2) return reply(400, R"({"status":400,"error":"Slow_Down"})");
                return reply(200,
                             R"({"access_token":"tok-ana","refresh_token":"ref-1","scope":["user:read:broadcast"]})");
            }
            // `polls_` grows only when the code matches, because `&&` stops at the first false
            // part. The first poll sees 0 and is told to wait; the second sees 1, falls through to
            // the next line and gets the token, leaving the counter at 2.
            if (code == "pending-then-ok" && polls_++ == 0) return reply(400, R"({"message":"Authorization_Pending"})");
            if (code == "pending-then-ok")
                return reply(200, R"({"access_token":"tok-ana","refresh_token":"ref-1","expires_in":14000,)"
                                  R"("scope":["channel:manage:clips","user:read:broadcast"],"token_type":"bearer"})");
            // `/helix/users` knows nobody by this token, so the login succeeds without learning a
            // name. The granted scopes also lack `user:read:broadcast`, which turns
            // `has_markers_scope` false.
            if (code == "no-users")
                return reply(200, R"({"access_token":"tok-nobody","scope":["channel:manage:clips"]})");
            if (code == "slow") return reply(400, R"({"status":400,"message":"slow_down"})");
            if (code == "denied") return reply(400, R"({"status":400,"message":"authorization_denied"})");
            if (code == "expired") return reply(400, R"({"status":400,"message":"expired_token"})");
            // A successful status without an access token, which the program must still treat as a
            // failed login.
            if (code == "no-token") return reply(200, R"({"refresh_token":"r"})");
            reply(400, R"({"status":400,"message":"invalid device code"})");
        });
        // A token other than `tok-ana` gets a successful reply with an empty list, not an error,
        // which is how the `no-users` login reaches its special case.
        svr_.Get("/helix/users", [](const httplib::Request& req, httplib::Response& res) {
            const std::string auth = req.get_header_value("Authorization");
            if (auth == "Bearer tok-ana")
                return res.set_content(R"({"data":[{"id":"42","login":"ana"}]})", "application/json");
            res.set_content(R"({"data":[]})", "application/json");
        });
        add_helix_routes();
        // A failed assertion leaves only `SetUp`, with `base_` still empty; the test framework
        // then skips the test body but still runs `TearDown`.
        ASSERT_TRUE(svr_.start());
        base_ = svr_.url();
    }

    // The Helix paths of the clips and the broadcasts, and the clips' media.
    // The clip id picks the service's behaviour.
    void add_helix_routes() {
        // The handlers below capture this helper by value, since they go on running after this
        // function has returned and its locals are gone.
        auto json = [](httplib::Response& res, int status, const std::string& body) {
            res.status = status;
            res.set_content(body, "application/json");
        };
        // The title carries quotes, a slash, a line break and dots, characters that would do harm
        // in a file name. The download test uses it to show that the file is named after the id
        // alone.
        svr_.Get("/helix/clips", [this, json](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const std::string id = req.get_param_value("id");
            if (id == "Missing") return json(res, 200, R"({"data":[]})");
            // `NoGame` gives an empty game id, for which no lookup should follow. `BadGame` gives
            // `500`, which the games route below answers with a server error. Other ids give `9`,
            // the game called Juego.
            const std::string game = id == "NoGame" ? "" : id == "BadGame" ? "500" : "9";
            json(res, 200,
                 R"({"data":[{"id":")" + id +
                     R"(","broadcaster_id":"42","title":"Gol \"raro\" a/b\n..",)"
                     R"("game_id":")" +
                     game + R"("}]})");
        });
        svr_.Get("/helix/games", [this, json](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_param_value("id") == "500") return json(res, 500, R"({"message":"boom"})");
            json(res, 200, R"({"data":[{"id":"9","name":"Juego"}]})");
        });
        // The ordinary reply at the end pairs a working landscape link with `x` as `download_url`,
        // so a download succeeds only if the landscape link is the one used. The ids before it
        // each give one variation or refusal.
        svr_.Get("/helix/clips/downloads", [this, json](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const std::string id = req.get_param_value("clip_id");
            const std::string media = base_ + "/media/" + id + ".mp4";
            if (id == "Forbidden") return json(res, 403, R"({"message":"Forbidden"})");
            if (id == "Expired") return json(res, 401, R"({"message":"Unauthorized"})");
            // `download_url` holds a link that would work, yet the program is expected to refuse
            // and to list the members it received: an empty landscape link is not replaced by this
            // one.
            if (id == "EmptyLandscape")
                return json(res, 200, R"({"data":[{"landscape_download_url":"","download_url":")" + media + R"("}]})");
            // With no landscape link at all, the portrait one is accepted.
            if (id == "Portrait") return json(res, 200, R"({"data":[{"portrait_download_url":")" + media + R"("}]})");
            if (id == "FileUrl") return json(res, 200, R"({"data":[{"landscape_download_url":"file:///etc/passwd"}]})");
            // A link beginning with a dash would look like an option to a command-line tool such
            // as curl, so it must be refused before it gets that far.
            if (id == "Dash") return json(res, 200, R"({"data":[{"landscape_download_url":"-o/tmp/x"}]})");
            // Plain http to a host other than the loopback server, which is expected to be
            // refused.
            if (id == "Insecure")
                return json(res, 200, R"({"data":[{"landscape_download_url":"http://media.example/a.mp4"}]})");
            json(res, 200, R"({"data":[{"landscape_download_url":")" + media + R"(","download_url":"x"}]})");
        });
        // The second broadcast is mostly empty on purpose: missing members must come out as empty
        // text, its duration has the units in reverse order, and its view count of -1 must come
        // out as 0. The user id `empty` gets a list with no broadcasts.
        svr_.Get("/helix/videos", [this, json](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_param_value("user_id") == "empty") return json(res, 200, R"({"data":[]})");
            json(res, 200,
                 R"({"data":[{"id":"2001","user_id":"42","user_login":"ana","title":"Hola","game_id":"9",)"
                 R"("game_name":"Juego","url":"https://www.twitch.tv/videos/2001",)"
                 R"("thumbnail_url":"https://t/x-%{width}x%{height}.jpg","created_at":"2026-11-02T18:00:00Z",)"
                 R"("duration":"1h2m3s","view_count":12},{"id":"2002","duration":"3s1h","view_count":-1}],)"
                 R"("pagination":{}})");
        });
        // The pattern admits letters, digits, `_` and `-`, enough for the clip ids used here, and
        // its captured group is the id. The file is read at each request because `media_` is set
        // only after the server has started.
        svr_.Get(R"(/media/([\w-]+)\.mp4)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string bytes = slurp(media_);
            if (req.matches[1] == "Redirect") return res.set_redirect("file:///etc/hostname");
            if (req.matches[1] == "Cut") {
                // Promises the whole file, sends half of it and hangs up.
                res.set_content_provider(bytes.size(), "video/mp4",
                                         [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                             // Returning false right after the first half makes
                                             // httplib give up the response, so the client
                                             // receives fewer bytes than the announced length.
                                             if (offset == 0) sink.write(bytes.data(), bytes.size() / 2);
                                             return false;
                                         });
                return;
            }
            if (req.matches[1] == "Short") {
                // Announces 5,000 bytes fewer than the clip has and sends it
                // all: curl keeps what was announced and ends with success.
                res.set_content_provider(bytes.size() - 5000, "video/mp4",
                                         [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                             // The announced length is an unsigned subtraction, so
                                             // the clip must be larger than 5,000 bytes or the
                                             // result wraps to a huge number.
                                             return offset == 0 && sink.write(bytes.data(), bytes.size());
                                         });
                return;
            }
            res.set_content(bytes, "video/mp4");
        });
    }
    // Called at the top of the clip, game, download and video handlers, before they choose an
    // answer, so refused requests are listed too. `/helix/users` and `/media/` do not call it and
    // leave no entry.
    void record(const httplib::Request& req) {
        const std::lock_guard lock(mutex_);
        std::string target = req.path;
        if (!req.params.empty()) {
            // httplib splits the query; put it back in the order it arrived.
            const auto q = req.target.find('?');
            if (q != std::string::npos) target += req.target.substr(q);
        }
        helix_requests_.push_back(target);
    }
    // Hands out a copy made under the lock, so a test can go through it without holding the mutex.
    std::vector<std::string> helix_requests() {
        const std::lock_guard lock(mutex_);
        return helix_requests_;
    }
    // Must run before anything asks for `/media/`. It encodes one second of a 320x180 test pattern
    // at 10 frames per second. `+faststart` puts the index at the front, so a copy that lost its
    // end still begins like a complete video. The file lies outside the data folder, where it
    // cannot disturb the tests that count files.
    void make_media() {
        CVT_REQUIRE(have_program("ffmpeg"), "ffmpeg (not on the PATH)");
        media_ = dir_ / "served.mp4";
        auto r = cvt::platform::run_captured(
            "ffmpeg", {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=1", "-c:v",
                       "libx264", "-preset", "ultrafast", "-movflags", "+faststart", media_.string()});
        ASSERT_TRUE(r && r->status.success());
    }
    // Writes the session directly, without a login, and with the default permissions of a new
    // file. The token is the one Helix knows as `ana`; `user_id` picks the case: `42` is the
    // normal user, `empty` has no broadcasts, and an empty text is a session that does not say
    // whose it is.
    void store_session(const std::string& user_id = "42") {
        fs::create_directories(session_file().parent_path());
        std::ofstream(session_file(), std::ios::trunc)
            << R"({"access_token":"tok-ana","refresh_token":"","login":"ana","user_id":")" << user_id
            << R"(","scopes":[]})";
    }
    fs::path clips_dir() const { return session_file().parent_path() / "clips"; }
    // The server stops first because its handlers read the clip from the folder about to be
    // deleted. `dir_` is still empty when `SetUp` ended before creating it, and then there is
    // nothing to remove.
    void TearDown() override {
        svr_.stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs one command in a new process, so anything that carries over between two calls has done
    // so through the files on disk. An empty `id_url` or `data_home` selects the fixture's own
    // server or data folder.
    ProcessResult invoke(const std::string& command, const std::string& args = "{}", const std::string& id_url = "",
                         const std::string& data_home = "", const std::map<std::string, std::string>& more_env = {}) {
        const char* path = std::getenv("PATH");
        std::map<std::string, std::string> env{
            {"XDG_DATA_HOME", data_home.empty() ? data_.string() : data_home},
            {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"CORVANTA_TWITCH_ID_URL", id_url.empty() ? base_ : id_url},
            {"CORVANTA_TWITCH_HELIX_URL", base_ + "/helix/"}};
        // `insert` keeps entries that already exist, so `more_env` can add variables but cannot
        // replace the four set above.
        env.insert(more_env.begin(), more_env.end());
        return run({CVT_EXE, "invoke", command, args}, env, dir_);
    }
    fs::path session_file() const { return data_ / "com.corvantastudio.corvantaclipedit" / "twitch.json"; }
    // What the stand-in browser was handed, once it has run.
    std::string opened() const {
        // The program may end before the opener has run, so this waits up to 100 × 50 ms, that is
        // 5 seconds, for the file to appear.
        for (int i = 0; i < 100 && !fs::exists(dir_ / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The script writes the arguments and the line break in two steps; the extra pause gives
        // it time for the second. It appends, so a second opening in the same test adds a line
        // unless the file is removed in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return slurp(dir_ / "opened");
    }
    // Zero for both times keeps the tests short: the program still polls, about a second apart,
    // and does not take the zero lifetime as already expired. A success returns the whole output
    // with its line break; a failure returns only the last line of standard error after `rejected:
    // `.
    std::string finish(const std::string& code) {
        auto r = invoke("twitch_finish_login", R"({"deviceCode":")" + code + R"(","interval":0,"expiresIn":0})");
        return r.code == 0 ? r.out : "rejected: " + last_line(r.err);
    }

    fs::path dir_, data_;
    LoopbackHttp svr_;
    std::string base_;
    // Read without a lock, which works because the handler writes it before answering and the test
    // looks only after the child has ended.
    std::string device_body_;
    std::atomic<int> polls_{0};
    // Guards `poll_times_` and `helix_requests_` while handlers append to them.
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> poll_times_;
    std::vector<std::string> helix_requests_;
    // Empty until `make_media` has run.
    fs::path media_;
};

// What a rejected run answered: standard error after its last event line
// (a rejection may span lines), without the final line break.
std::string rejection(const std::string& err) {
    // Stays 0 when the run printed no events, and then the whole text is the rejection.
    std::size_t start = 0;
    // An event counts only at the beginning of a line, so the same characters inside a message are
    // passed over. Each match moves `start` just past that line's break: an event line followed by
    // `Twitch no encontró ese clip` leaves only the second line. If the last event has no line
    // break, `npos + 1` wraps to 0 and the whole text is kept.
    for (std::size_t at = err.find("{\"event\""); at != std::string::npos; at = err.find("{\"event\"", at + 1))
        if (at == 0 || err[at - 1] == '\n') start = err.find('\n', at) + 1;
    std::string text = err.substr(start);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The "twitch://progress" payloads of a run, in order, as compact JSON.
std::vector<std::string> progress_events(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        auto v = cvt::json::parse(line);
        if (!v || !v->is_object() || !v->find("event") || !v->find("event")->is_string()) continue;
        if (v->find("event")->as_string() != "twitch://progress") continue;
        const auto* p = v->find("payload");
        // Relies on each progress event having a payload with both `percent` and `stage`.
        out.push_back(std::to_string(static_cast<int>(p->find("percent")->as_number())) + " " +
                      p->find("stage")->as_string());
    }
    return out;
}

}  // namespace

TEST_F(TwitchAccount, StartAsksForACodeAndOpensTheActivationPage) {
    auto r = invoke("twitch_start_login");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"user_code":"ABCD-EFGH","verification_uri":")" + base_ +
                         R"(/activate?public=true","device_code":"dev-1","interval":5,"expires_in":1800})"
                         "\n");
    // The script puts `|` after each argument, so this also proves that the address arrived as one
    // single argument and nothing came with it.
    EXPECT_EQ(opened(), base_ + "/activate?public=true|\n");
    // The scopes are form-encoded: `%3A` is the colon and `+` the space between the two names.
    EXPECT_NE(device_body_.find("scopes=channel%3Amanage%3Aclips+user%3Aread%3Abroadcast"), std::string::npos)
        << device_body_;
    // `rfind` with position 0 can match only at the start, so this asks whether the body begins
    // with `client_id=`; the same idiom checks message beginnings further down.
    EXPECT_EQ(device_body_.rfind("client_id=", 0), 0u) << device_body_;

    auto refused = invoke("twitch_start_login", "{}", base_ + "/refusing");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(last_line(refused.err), "Twitch no aceptó el inicio de sesión. Twitch respondió 400: invalid client");
}

// One long sequence in which each step starts from the session the previous one left: login, a
// second login without a user, failed logins, disconnect.
TEST_F(TwitchAccount, LoginStoresTheSessionOwnerOnlyAndDisconnectEmptiesIt) {
    // A data folder others may enter, as older editors made it.
    fs::create_directories(session_file().parent_path());
    // Starts from loose permissions so that the check for 0700 below shows the login tightening an
    // existing folder, not just creating a new one well.
    fs::permissions(session_file().parent_path(), fs::perms(0755));
    EXPECT_EQ(invoke("twitch_status").out, std::string(kDisconnected) + "\n");

    EXPECT_EQ(finish("pending-then-ok"), R"({"connected":true,"login":"ana","has_markers_scope":true})"
                                         "\n");
    // One pending answer and one token: the program stopped polling as soon as it had the token.
    EXPECT_EQ(polls_.load(), 2);
    // The identity server did send `ref-1`, but the file is expected to hold an empty
    // `refresh_token`.
    EXPECT_EQ(slurp(session_file()),
              "{\n  \"access_token\": \"tok-ana\",\n  \"refresh_token\": \"\",\n  \"login\": \"ana\",\n"
              "  \"user_id\": \"42\",\n  \"scopes\": [\n    \"channel:manage:clips\",\n    \"user:read:broadcast\"\n"
              "  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(session_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The session file is the only entry, so saving left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(session_file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(invoke("twitch_status").out, R"({"connected":true,"login":"ana","has_markers_scope":true})"
                                           "\n");

    // A users reply without elements keeps the stored name and id under the new token.
    EXPECT_EQ(finish("no-users"), R"({"connected":true,"login":"ana","has_markers_scope":false})"
                                  "\n");
    EXPECT_NE(slurp(session_file()).find("\"user_id\": \"42\""), std::string::npos);

    // Failed logins leave the stored session as it was.
    const std::string before = slurp(session_file());
    const std::pair<std::string, std::string> refusals[] = {
        {"denied", "Twitch respondió 400: authorization_denied"},
        {"expired", "Twitch respondió 400: expired_token"},
        {"no-token", "Twitch no devolvió token"},
    };
    // `finish` strips everything but the last line, so each refusal is compared as a complete
    // message.
    for (const auto& [code, text] : refusals) EXPECT_EQ(finish(code), "rejected: " + text) << code;
    EXPECT_EQ(slurp(session_file()), before);

    auto off = invoke("twitch_disconnect");
    EXPECT_EQ(off.out, std::string(kSignedOff) + "\n") << off.err;
    EXPECT_EQ(slurp(session_file()),
              "{\n  \"access_token\": \"\",\n  \"refresh_token\": \"\",\n  \"login\": \"\",\n  \"user_id\": \"\",\n"
              "  \"scopes\": []\n}");
}

TEST_F(TwitchAccount, UnreadableSessionsReadAsNone) {
    fs::create_directories(session_file().parent_path());
    // In order: `scopes` is missing, `login` appears twice, a second closing brace follows the
    // object, and the token contains the byte 0xff, which cannot occur in UTF-8. Each must read as
    // no session rather than as an error.
    const std::string files[] = {
        R"({"access_token":"t","refresh_token":"","login":"ana","user_id":"1"})",
        R"({"access_token":"t","refresh_token":"","login":"ana","user_id":"1","scopes":[],"login":"x"})",
        R"({"access_token":"t","refresh_token":"","login":"ana","user_id":"1","scopes":[]}})",
        "{\"access_token\":\"t\xff\",\"refresh_token\":\"\",\"login\":\"ana\",\"user_id\":\"1\",\"scopes\":[]}",
    };
    for (const auto& text : files) {
        std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(invoke("twitch_status").out, std::string(kDisconnected) + "\n") << text;
    }
    fs::remove(session_file());
    // Removing a folder this way works only when it is empty, so this also confirms that reading
    // the status created nothing. The disconnect below then has to create the folder itself.
    fs::remove(session_file().parent_path());
    // Disconnecting without a file leaves a file of empty values.
    EXPECT_EQ(invoke("twitch_disconnect").out, std::string(kSignedOff) + "\n");
    EXPECT_TRUE(fs::exists(session_file()));
}

TEST_F(TwitchAccount, ASessionThatCannotBeSavedIsRefused) {
    // With both variables empty there is no place for the profile. Disconnecting has to write and
    // fails; asking for the status only reads and reports no session.
    const std::map<std::string, std::string> homeless{{"XDG_DATA_HOME", ""}, {"HOME", ""}};
    auto unplaced = run({CVT_EXE, "invoke", "twitch_disconnect"}, homeless, dir_);
    EXPECT_EQ(unplaced.code, 1);
    EXPECT_EQ(last_line(unplaced.err), "No se pudo localizar el perfil de la aplicación: unknown path");
    EXPECT_EQ(run({CVT_EXE, "invoke", "twitch_status"}, homeless, dir_).out, std::string(kDisconnected) + "\n");

    // A regular file given as the data home makes it impossible to create folders below it, even
    // for a user whom permissions would not stop.
    std::ofstream(dir_ / "plain-file") << "x";
    auto no_folder = invoke("twitch_disconnect", "{}", "", (dir_ / "plain-file").string());
    EXPECT_EQ(no_folder.code, 1);
    EXPECT_EQ(last_line(no_folder.err).rfind("No se pudo crear el perfil: ", 0), 0u) << no_folder.err;

    fs::create_directories(session_file());  // a folder where the file belongs
    auto blocked = invoke("twitch_disconnect");
    EXPECT_EQ(blocked.code, 1);
    EXPECT_EQ(last_line(blocked.err).rfind("No se pudo guardar la conexión: ", 0), 0u) << blocked.err;
    // Nothing of the attempt is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(session_file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(TwitchAccount, LinksAreParsedAndOnlyBroadcastPagesOpened) {
    // Covers a trailing slash, an address without a scheme, the embed form and a query after the
    // id. `channel` is null where the link does not name one.
    const std::pair<std::string, std::string> parsed[] = {
        {"https://www.twitch.tv/somechannel/clip/AwesomeClip/",
         R"({"kind":"clip","id":"AwesomeClip","channel":"somechannel"})"},
        {"clips.twitch.tv/embed/Nice_1", R"({"kind":"clip","id":"Nice_1","channel":null})"},
        {"https://twitch.tv/videos/40400?t=1m", R"({"kind":"vod","id":"40400","channel":null})"},
    };
    for (const auto& [input, want] : parsed) {
        auto r = invoke("parse_twitch_url", R"({"input":")" + input + "\"}");
        EXPECT_EQ(r.out, want + "\n") << input << r.err;
    }
    auto bad = invoke("parse_twitch_url", R"({"input":"https://example.com/x"})");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(last_line(bad.err), "Esa URL no es de Twitch");

    // Each differs from an accepted address in one respect or more: the scheme, the subdomain, or
    // being no web address at all.
    for (const char* url : {"http://www.twitch.tv/videos/1", "https://m.twitch.tv/videos/1", "file:///etc/passwd"}) {
        auto r = invoke("open_twitch_url", std::string(R"({"url":")") + url + "\"}");
        EXPECT_EQ(r.code, 1) << url;
        EXPECT_EQ(last_line(r.err), "Solo se pueden abrir VOD de Twitch.") << url;
    }
    // Has to come before the accepted link, which creates this file.
    EXPECT_FALSE(fs::exists(dir_ / "opened"));
    auto ok = invoke("open_twitch_url", R"({"url":"https://www.twitch.tv/videos/40400?t=1h2m3s"})");
    EXPECT_EQ(ok.out, "null\n") << ok.err;
    EXPECT_EQ(opened(), "https://www.twitch.tv/videos/40400?t=1h2m3s|\n");
}

TEST_F(TwitchAccount, SlowDownKeepsPollingLessOftenAndForeignLoginPagesAreNotOpened) {
    EXPECT_EQ(finish("slow-then-ok"), R"({"connected":true,"login":"ana","has_markers_scope":true})"
                                      "\n");
    // Stops here on any other number of polls, since `gap(2)` below would read past the end.
    ASSERT_EQ(poll_times_.size(), 3u);
    const auto gap = [&](std::size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(poll_times_[i] - poll_times_[i - 1]).count();
    };
    // The login asked for an interval of 0, yet the polls must be at least a second apart. The
    // upper limit shows that a plain pending answer does not add the 5 seconds; after the slow
    // down, 1 s + 5 s gives the 6,000 ms checked next.
    EXPECT_GE(gap(1), 1000);
    EXPECT_LT(gap(1), 5000);
    EXPECT_GE(gap(2), 6000) << "the request after a slow_down comes 5 s later than the one before it would";
    EXPECT_EQ(slurp(session_file()),
              "{\n  \"access_token\": \"tok-ana\",\n  \"refresh_token\": \"\",\n  \"login\": \"ana\",\n"
              "  \"user_id\": \"42\",\n  \"scopes\": [\n    \"user:read:broadcast\"\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto start = invoke("twitch_start_login", "{}", base_ + "/elsewhere");
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(opened(), "https://www.twitch.tv/activate|\n");
    EXPECT_NE(start.out.find(R"("verification_uri":"https://www.twitch.tv/activate")"), std::string::npos) << start.out;

    // The built-in page follows the web pages' address.
    fs::remove(dir_ / "opened");
    auto moved = invoke("twitch_start_login", "{}", base_ + "/elsewhere", "",
                        {{"CORVANTA_TWITCH_WEB_URL", "https://web.example"}});
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(opened(), "https://web.example/activate|\n");
}

TEST_F(TwitchAccount, BadSessionFilesReadAsNoSession) {
    fs::create_directories(session_file().parent_path());
    // 100,000 nested arrays that are never closed, to try a reader that descends once per level.
    std::string deep(100000, '[');
    // Has all the members of a good session plus an unknown one of 3 << 20 = 3,145,728 letters, so
    // its size is what sets it apart from a small readable file.
    std::string huge = R"({"access_token":"t","refresh_token":"","login":"ana","user_id":"1","scopes":[],"x":")";
    huge += std::string(3 << 20, 'a') + "\"}";
    // The last three are a file cut in the middle of a name, a UTF-8 lead byte followed by an
    // ordinary character, and an empty file.
    const std::string files[] = {deep, huge, R"({"access_token":"t","refresh_token":"","log)", "\xc3\x28", ""};
    for (const auto& text : files) {
        std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << text;
        // Only the first 40 characters go into a failure message, as two of the texts are very
        // long.
        EXPECT_EQ(invoke("twitch_status").out, std::string(kDisconnected) + "\n") << text.substr(0, 40);
    }
}

TEST_F(TwitchAccount, RecentBroadcasts) {
    auto none = invoke("twitch_recent_streams");
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(last_line(none.err), "Conecta tu cuenta de Twitch para ver tus directos.");
    // A session with a token but no user id gets its own message, different from having no
    // session.
    store_session("");
    auto nobody = invoke("twitch_recent_streams");
    EXPECT_EQ(last_line(nobody.err), "La sesión de Twitch no dice de quién es: vuelve a conectarla.");
    // Both refusals came before any request for videos was sent.
    EXPECT_TRUE(helix_requests().empty());

    store_session("42");
    auto r = invoke("twitch_recent_streams");
    ASSERT_EQ(r.code, 0) << r.err;
    // `1h2m3s` is 3600 + 120 + 3 = 3723 seconds, and `3s1h` is 3 + 3600 = 3603, both given in
    // milliseconds. The `%{width}` and `%{height}` places in the thumbnail address are filled with
    // 320 and 180.
    EXPECT_EQ(
        r.out,
        R"([{"id":"2001","broadcaster_id":"42","broadcaster_login":"ana","title":"Hola","game_id":"9",)"
        R"("game_name":"Juego","url":"https://www.twitch.tv/videos/2001","thumbnail_url":"https://t/x-320x180.jpg",)"
        R"("created_at":"2026-11-02T18:00:00Z","duration_ms":3723000,"view_count":12},)"
        R"({"id":"2002","broadcaster_id":"","broadcaster_login":"","title":"","game_id":"","game_name":"","url":"",)"
        R"("thumbnail_url":"","created_at":"","duration_ms":3603000,"view_count":0}])"
        "\n");
    EXPECT_EQ(helix_requests(), std::vector<std::string>{"/helix/videos?user_id=42&type=archive&first=20"});

    store_session("empty");
    auto empty = invoke("twitch_recent_streams");
    EXPECT_EQ(empty.out, "[]\n") << empty.err;
}

TEST_F(TwitchAccount, ClipDownloadWithProgressAndItsSource) {
    make_media();
    auto unconnected = invoke("download_twitch_clip", R"({"url":"Abc_def-1"})");
    EXPECT_EQ(last_line(unconnected.err), "Conecta tu cuenta de Twitch antes de traer un clip.");
    store_session();

    // The query after the slug must not end up in the id or in the file name.
    auto r = invoke("download_twitch_clip", R"({"url":"https://clips.twitch.tv/Abc_def-1?tt_medium=x"})");
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path file = clips_dir() / "Abc_def-1.mp4";
    EXPECT_EQ(r.out, R"({"path":")" + file.string() +
                         R"(","title":"Gol \"raro\" a/b\n..","game":"Juego","slug":"Abc_def-1"})"
                         "\n");
    EXPECT_EQ(progress_events(r.err),
              (std::vector<std::string>{"25 Buscando el clip…", "45 Pidiendo el enlace de descarga…",
                                        "60 Descargando «Gol \"raro\" a/b\n..»…", "100 Clip descargado"}));
    EXPECT_EQ(slurp(file), slurp(media_));
    // The order shows the dependencies: the clip reply supplies the broadcaster and the game id,
    // and only then can the link be requested. `editor_id` is the `user_id` of the stored session.
    EXPECT_EQ(helix_requests(),
              (std::vector<std::string>{"/helix/clips?id=Abc_def-1", "/helix/games?id=9",
                                        "/helix/clips/downloads?broadcaster_id=42&clip_id=Abc_def-1&editor_id=42"}));
    // Only the clip's own file: the title reached no path, no temporary file stayed.
    EXPECT_EQ(std::distance(fs::directory_iterator(clips_dir()), fs::directory_iterator()), 1);

    // A bare slug is the clip host's link; an empty game id asks for no game.
    auto bare = invoke("download_twitch_clip", R"({"url":"NoGame"})");
    ASSERT_EQ(bare.code, 0) << bare.err;
    EXPECT_NE(bare.out.find(R"("game":"","slug":"NoGame"})"), std::string::npos) << bare.out;
    // The game name is an extra: when its lookup fails the download still succeeds and the name is
    // left empty.
    auto failing_game = invoke("download_twitch_clip", R"({"url":"https://www.twitch.tv/ana/clip/BadGame"})");
    ASSERT_EQ(failing_game.code, 0) << failing_game.err;
    EXPECT_NE(failing_game.out.find(R"("game":"","slug":"BadGame"})"), std::string::npos);
    auto portrait = invoke("download_twitch_clip", R"({"url":"Portrait"})");
    ASSERT_EQ(portrait.code, 0) << portrait.err;
    EXPECT_EQ(slurp(clips_dir() / "Portrait.mp4"), slurp(media_));
    for (const auto& req : helix_requests()) EXPECT_NE(req, "/helix/games?id=") << "an empty game id was asked for";
    // The session above was written as an older editor would, readable by
    // all: the downloads left the whole data folder its owner's alone.
    EXPECT_EQ(loose_modes(session_file().parent_path()), std::vector<std::string>{});
}

TEST_F(TwitchAccount, ClipDownloadRefusals) {
    make_media();
    store_session();
    // The first entries fail while the link is being parsed, from `Missing` on the Helix answers
    // decide. The text with the control character is written as two literals because `\x01def` in
    // one would be read as a single, longer hexadecimal escape.
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.twitch.tv/videos/40400", "Los VOD completos no se descargan por la API: usa un clip."},
        {"https://example.com/clip", "Esa URL no es de un clip de Twitch: NotTwitch"},
        {"   ", "Esa URL no es de un clip de Twitch: Empty"},
        {"clips.twitch.tv/Cl\u00edp", "Esa URL no es de un clip de Twitch: InvalidIdentifier"},
        // As long as one argument of a command line may be.
        {std::string(120000, 'a'), "Esa URL no es de un clip de Twitch: InvalidIdentifier"},
        {"Abc\x01"
         "def",
         "Esa URL no es de un clip de Twitch: InvalidIdentifier"},
        {"Missing", "Twitch no encontró ese clip"},
        {"Forbidden",
         // The two line breaks before the hint reach the user as spaces: a rejection is one line.
         "Twitch respondió 403: Forbidden  Solo se pueden descargar clips de tu propio canal o de uno "
         "donde seas editor."},
        {"Expired", "La sesión de Twitch caducó: vuelve a conectarla"},
        {"EmptyLandscape",
         "Twitch no devolvió ningún enlace de descarga para ese clip. Campos recibidos: download_url, "
         "landscape_download_url"},
        {"FileUrl", "Twitch devolvió un enlace de descarga que no es seguro."},
        {"Dash", "Twitch devolvió un enlace de descarga que no es seguro."},
        {"Insecure", "Twitch devolvió un enlace de descarga que no es seguro."},
    };
    for (const auto& [url, text] : cases) {
        // Built with the JSON library instead of by pasting text, because one of the links
        // contains a control character that has to be escaped.
        cvt::json::Value args = cvt::json::Value::object();
        args.set("url", cvt::json::Value::string(url));
        auto r = invoke("download_twitch_clip", cvt::json::to_json(args));
        EXPECT_EQ(r.code, 1) << url.substr(0, 40);
        // Uses `rejection`, which keeps all lines after the last event, so a message that wrongly
        // spans several lines would not match.
        EXPECT_EQ(rejection(r.err), text) << url.substr(0, 40);
    }
    // A redirect to another kind of address is not followed.
    auto redirected = invoke("download_twitch_clip", R"({"url":"Redirect"})");
    EXPECT_EQ(redirected.code, 1);
    EXPECT_EQ(
        rejection(redirected.err)
            .rfind("La descarga del clip falló: El servidor redirigió a una dirección que no se admite. curl: (1) ", 0),
        0u)
        << redirected.err;
    EXPECT_FALSE(fs::exists(clips_dir() / "FileUrl.mp4"));
    // Nothing was written for any of them.
    EXPECT_TRUE(!fs::exists(clips_dir()) || fs::is_empty(clips_dir()));
}

TEST_F(TwitchAccount, ACutDownloadKeepsTheEarlierCopyWhole) {
    make_media();
    store_session();
    fs::create_directories(clips_dir());
    // Its text differs from any video bytes, so even a partial overwrite would show in the
    // comparison below.
    std::ofstream(clips_dir() / "Cut.mp4", std::ios::binary) << "the earlier copy";
    auto r = invoke("download_twitch_clip", R"({"url":"Cut"})");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        last_line(r.err).rfind(
            "La descarga del clip falló: La conexión se cortó antes de terminar. Prueba de nuevo. curl: (18) ", 0),
        0u)
        << r.err;
    EXPECT_EQ(slurp(clips_dir() / "Cut.mp4"), "the earlier copy");
    // Only the earlier copy is there: the half that did arrive was not left under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(clips_dir()), fs::directory_iterator()), 1);
}

TEST_F(TwitchAccount, AClipCutShortIsRefusedAndNothingKept) {
    make_media();
    store_session();
    // Unlike the `Cut` case, curl reports success here, so the program can only notice the loss
    // from the file it received.
    auto r = invoke("download_twitch_clip", R"({"url":"Short"})");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(last_line(r.err),
              "La descarga del clip llegó a medias: al vídeo le falta su final, así que no se ha guardado. Prueba de "
              "nuevo.")
        << r.err;
    // Either outcome is accepted: the folder was not created, or it was created and left empty.
    EXPECT_TRUE(!fs::exists(clips_dir()) || fs::is_empty(clips_dir()));
}

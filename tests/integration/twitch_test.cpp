// The account commands through `invoke`: the device-code login against a
// loopback identity endpoint and Helix, the stored session, and the links.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_process.h"
#include "support/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDisconnected = R"({"connected":false,"login":"","has_markers_scope":false})";

class TwitchAccount : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        dir_ = fresh_dir("twitch");
        data_ = dir_ / "data";
        fs::create_directories(dir_ / "bin");
        // Stands in for the desktop's browser opener: records its arguments.
        std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (dir_ / "opened").string()
                                                 << "'\nprintf '\\n' >> '" << (dir_ / "opened").string() << "'\n";
        fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);

        svr_.Post("/oauth2/device", [this](const httplib::Request& req, httplib::Response& res) {
            device_body_ = req.body;
            res.set_content(R"({"device_code":"dev-1","expires_in":1800,"interval":5,"user_code":"ABCD-EFGH",)"
                            R"("verification_uri":")" + base_ + R"(/activate?public=true"})",
                            "application/json");
        });
        svr_.Post("/refusing/oauth2/device", [](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content(R"({"status":400,"message":" invalid client "})", "application/json");
        });
        svr_.Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string code = req.get_param_value("device_code");
            if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:device_code" ||
                req.get_param_value("client_id").size() != 30) {
                res.status = 400;
                res.set_content(R"({"message":"bad request"})", "application/json");
                return;
            }
            auto reply = [&](int status, const std::string& body) {
                res.status = status;
                res.set_content(body, "application/json");
            };
            if (code == "pending-then-ok" && polls_++ == 0) return reply(400, R"({"message":"Authorization_Pending"})");
            if (code == "pending-then-ok")
                return reply(200, R"({"access_token":"tok-ana","refresh_token":"ref-1","expires_in":14000,)"
                                  R"("scope":["channel:manage:clips","user:read:broadcast"],"token_type":"bearer"})");
            if (code == "no-users")
                return reply(200, R"({"access_token":"tok-nobody","scope":["channel:manage:clips"]})");
            if (code == "slow") return reply(400, R"({"status":400,"message":"slow_down"})");
            if (code == "denied") return reply(400, R"({"status":400,"message":"authorization_denied"})");
            if (code == "expired") return reply(400, R"({"status":400,"message":"expired_token"})");
            if (code == "no-token") return reply(200, R"({"refresh_token":"r"})");
            reply(400, R"({"status":400,"message":"invalid device code"})");
        });
        svr_.Get("/helix/users", [](const httplib::Request& req, httplib::Response& res) {
            const std::string auth = req.get_header_value("Authorization");
            if (auth == "Bearer tok-ana") return res.set_content(R"({"data":[{"id":"42","login":"ana"}]})", "application/json");
            res.set_content(R"({"data":[]})", "application/json");
        });
        ASSERT_TRUE(svr_.start());
        base_ = svr_.url();
    }
    void TearDown() override {
        svr_.stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    ProcessResult invoke(const std::string& command, const std::string& args = "{}", const std::string& id_url = "",
                     const std::string& data_home = "") {
        const char* path = std::getenv("PATH");
        return run({CVT_EXE, "invoke", command, args},
                   {{"XDG_DATA_HOME", data_home.empty() ? data_.string() : data_home},
                    {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                    {"CORVANTA_TWITCH_ID_URL", id_url.empty() ? base_ : id_url},
                    {"CORVANTA_TWITCH_HELIX_URL", base_ + "/helix/"}},
                   dir_);
    }
    fs::path session_file() const { return data_ / "com.corvantastudio.corvantaclipedit" / "twitch.json"; }
    // What the stand-in browser was handed, once it has run.
    std::string opened() const {
        for (int i = 0; i < 100 && !fs::exists(dir_ / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return slurp(dir_ / "opened");
    }
    std::string finish(const std::string& code) {
        auto r = invoke("twitch_finish_login", R"({"deviceCode":")" + code + R"(","interval":0,"expiresIn":0})");
        return r.code == 0 ? r.out : "rejected: " + last_line(r.err);
    }

    fs::path dir_, data_;
    LoopbackHttp svr_;
    std::string base_;
    std::string device_body_;
    std::atomic<int> polls_{0};
};

}  // namespace

TEST_F(TwitchAccount, StartAsksForACodeAndOpensTheActivationPage) {
    auto r = invoke("twitch_start_login");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"user_code":"ABCD-EFGH","verification_uri":")" + base_ +
                         R"(/activate?public=true","device_code":"dev-1","interval":5,"expires_in":1800})" "\n");
    EXPECT_EQ(opened(), base_ + "/activate?public=true|\n");
    EXPECT_NE(device_body_.find("scopes=channel%3Amanage%3Aclips+user%3Aread%3Abroadcast"), std::string::npos)
        << device_body_;
    EXPECT_EQ(device_body_.rfind("client_id=", 0), 0u) << device_body_;

    auto refused = invoke("twitch_start_login", "{}", base_ + "/refusing");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(last_line(refused.err), "Twitch no aceptó el inicio de sesión. Twitch respondió 400: invalid client");
}

TEST_F(TwitchAccount, LoginStoresTheSessionOwnerOnlyAndDisconnectEmptiesIt) {
    EXPECT_EQ(invoke("twitch_status").out, std::string(kDisconnected) + "\n");

    EXPECT_EQ(finish("pending-then-ok"), R"({"connected":true,"login":"ana","has_markers_scope":true})" "\n");
    EXPECT_EQ(polls_.load(), 2);
    EXPECT_EQ(slurp(session_file()),
              "{\n  \"access_token\": \"tok-ana\",\n  \"refresh_token\": \"ref-1\",\n  \"login\": \"ana\",\n"
              "  \"user_id\": \"42\",\n  \"scopes\": [\n    \"channel:manage:clips\",\n    \"user:read:broadcast\"\n"
              "  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(session_file().parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(invoke("twitch_status").out, R"({"connected":true,"login":"ana","has_markers_scope":true})" "\n");

    // A users reply without elements keeps the stored name and id under the new token.
    EXPECT_EQ(finish("no-users"), R"({"connected":true,"login":"ana","has_markers_scope":false})" "\n");
    EXPECT_NE(slurp(session_file()).find("\"user_id\": \"42\""), std::string::npos);

    // Failed logins leave the stored session as it was.
    const std::string before = slurp(session_file());
    const std::pair<std::string, std::string> refusals[] = {
        {"slow", "Twitch respondió 400: slow_down"},
        {"denied", "Twitch respondió 400: authorization_denied"},
        {"expired", "Twitch respondió 400: expired_token"},
        {"no-token", "Twitch no devolvió token"},
    };
    for (const auto& [code, text] : refusals) EXPECT_EQ(finish(code), "rejected: " + text) << code;
    EXPECT_EQ(slurp(session_file()), before);

    auto off = invoke("twitch_disconnect");
    EXPECT_EQ(off.out, std::string(kDisconnected) + "\n") << off.err;
    EXPECT_EQ(slurp(session_file()),
              "{\n  \"access_token\": \"\",\n  \"refresh_token\": \"\",\n  \"login\": \"\",\n  \"user_id\": \"\",\n"
              "  \"scopes\": []\n}");
}

TEST_F(TwitchAccount, UnreadableSessionsReadAsNone) {
    fs::create_directories(session_file().parent_path());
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
    fs::remove(session_file().parent_path());
    // Disconnecting without a file leaves a file of empty values.
    EXPECT_EQ(invoke("twitch_disconnect").out, std::string(kDisconnected) + "\n");
    EXPECT_TRUE(fs::exists(session_file()));
}

TEST_F(TwitchAccount, ASessionThatCannotBeSavedIsRefused) {
    const std::map<std::string, std::string> homeless{{"XDG_DATA_HOME", ""}, {"HOME", ""}};
    auto unplaced = run({CVT_EXE, "invoke", "twitch_disconnect"}, homeless, dir_);
    EXPECT_EQ(unplaced.code, 1);
    EXPECT_EQ(last_line(unplaced.err), "No se pudo localizar el perfil de la aplicación: unknown path");
    EXPECT_EQ(run({CVT_EXE, "invoke", "twitch_status"}, homeless, dir_).out, std::string(kDisconnected) + "\n");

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
    const std::pair<std::string, std::string> parsed[] = {
        {"https://www.twitch.tv/somechannel/clip/AwesomeClip/", R"({"kind":"clip","id":"AwesomeClip","channel":"somechannel"})"},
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

    for (const char* url : {"http://www.twitch.tv/videos/1", "https://m.twitch.tv/videos/1", "file:///etc/passwd"}) {
        auto r = invoke("open_twitch_url", std::string(R"({"url":")") + url + "\"}");
        EXPECT_EQ(r.code, 1) << url;
        EXPECT_EQ(last_line(r.err), "Solo se pueden abrir VOD de Twitch.") << url;
    }
    EXPECT_FALSE(fs::exists(dir_ / "opened"));
    auto ok = invoke("open_twitch_url", R"({"url":"https://www.twitch.tv/videos/40400?t=1h2m3s"})");
    EXPECT_EQ(ok.out, "null\n") << ok.err;
    EXPECT_EQ(opened(), "https://www.twitch.tv/videos/40400?t=1h2m3s|\n");
}

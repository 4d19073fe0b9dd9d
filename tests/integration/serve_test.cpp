// The loopback host: the page and the calls need the printed token, the
// loopback Host and the page's own origin; it listens on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "host_process.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

class ServeHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("serve-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::ofstream(dir_ / "dialogs.txt") << "true\nfalse\n";
        proc_ = std::make_unique<Proc>(std::vector<std::string>{CVT_EXE, "serve"},
                                       std::map<std::string, std::string>{
                                           {"XDG_DATA_HOME", (dir_ / "data").string()},
                                           {"CORVANTA_DIALOG_SCRIPT", (dir_ / "dialogs.txt").string()},
                                           {"CORVANTA_UPDATE_URL", "http://127.0.0.1:9/none.json"},
                                       },
                                       dir_ / "serve.err");
        auto line = proc_->read_line(std::chrono::seconds(20));
        ASSERT_TRUE(line) << slurp(dir_ / "serve.err");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48}))")))
            << *line;
        port_ = std::stoi(m[1]);
        token_ = m[2];
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        if (proc_) {
            EXPECT_EQ(proc_->stop(SIGTERM), 0);
        }
        fs::remove_all(dir_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(30);
        return c;
    }
    httplib::Headers with_cookie(httplib::Headers h = {}) {
        h.emplace("Cookie", "cvt_token=" + token_);
        return h;
    }
    std::string invoke_key() {
        auto c = client();
        auto r = c.Get("/__cvt/bridge.js", with_cookie());
        EXPECT_TRUE(r && r->status == 200);
        std::smatch m;
        std::string body = r ? r->body : "";
        EXPECT_TRUE(std::regex_search(body, m, std::regex(R"re(const key = "(.{20})";)re")));
        return m.size() > 1 ? m[1].str() : "";
    }
    httplib::Result call(const std::string& body, httplib::Headers h) {
        auto c = client();
        return c.Post("/__cvt/call", h, body, "application/json");
    }

    fs::path dir_;
    std::unique_ptr<Proc> proc_;
    int port_ = 0;
    std::string token_;
    std::string origin_;
};

}  // namespace

TEST_F(ServeHost, PageNeedsTheToken) {
    auto c = client();
    auto page = c.Get("/?token=" + token_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Importar"), std::string::npos);
    EXPECT_NE(page->body.find("<script src=\"/__cvt/bridge.js\"></script>"), std::string::npos);
    EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

    // The page's own files then come with the cookie.
    auto js = c.Get("/main.js", with_cookie());
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_NE(js->get_header_value("Content-Type").find("javascript"), std::string::npos);

    for (const char* path : {"/", "/index.html", "/main.js", "/__cvt/bridge.js", "/?token=0000", "/__cvt/events"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
        EXPECT_EQ(r->body.find("key"), std::string::npos) << path;
    }
}

TEST_F(ServeHost, ForeignHostHeaderIsRefused) {
    auto c = client();
    for (const std::string& host : {"evil.example:" + std::to_string(port_), "localhost:" + std::to_string(port_),
                                   std::string("127.0.0.1"), std::string("127.0.0.1:1")}) {
        auto r = c.Get("/?token=" + token_, httplib::Headers{{"Host", host}});
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, 403) << host;
    }
}

TEST_F(ServeHost, CallsWorkFromThePageOnly) {
    const std::string key = invoke_key();
    ASSERT_EQ(key.size(), 20u);
    const std::string startup = R"({"key":)" + std::string("\"") + key + R"(","kind":"invoke","command":"startup_clip","args":{}})";
    const auto own = with_cookie({{"Origin", origin_}, {"Sec-Fetch-Site", "same-origin"}});

    auto ok = call(startup, own);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ok":true,"value":null})");

    auto unknown = call(R"({"key":")" + key + R"(","kind":"invoke","command":"nope","args":{}})", own);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, R"({"ok":false,"error":"Command nope not found"})");

    // The page's confirm and alert reach the host's dialogs (scripted here:
    // yes, then no; the message box takes no answer).
    auto yes = call(R"({"key":")" + key + R"(","kind":"confirm","text":"¿Seguro?"})", own);
    auto msg = call(R"({"key":")" + key + R"(","kind":"alert","text":"Hola"})", own);
    auto no = call(R"({"key":")" + key + R"(","kind":"confirm","text":"¿Seguro?"})", own);
    ASSERT_TRUE(yes && msg && no);
    EXPECT_EQ(yes->body, R"({"ok":true,"value":true})");
    EXPECT_EQ(msg->body, R"({"ok":true,"value":null})");
    EXPECT_EQ(no->body, R"({"ok":true,"value":false})");

    struct Case {
        const char* what;
        std::string body;
        httplib::Headers headers;
    } refused[] = {
        {"no cookie", startup, {{"Origin", origin_}}},
        {"another origin", startup, with_cookie({{"Origin", "http://evil.example"}})},
        {"no origin", startup, with_cookie()},
        {"cross-site fetch", startup, with_cookie({{"Origin", origin_}, {"Sec-Fetch-Site", "cross-site"}})},
        {"wrong key", R"({"key":"00000000000000000000","kind":"invoke","command":"startup_clip"})", own},
    };
    for (const auto& c : refused) {
        auto r = call(c.body, c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
    }
    // A form post (no preflight from a browser) is refused too.
    auto form = client().Post("/__cvt/call", own, startup, "text/plain");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 403);
}

TEST_F(ServeHost, ListensOnLoopbackOnly) {
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port_);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    int listening = 0;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state != "0A") continue;
        if (local.size() > 5 && local.substr(local.size() - 4) == std::string(want).substr(9)) {
            EXPECT_EQ(local, want);
            ++listening;
        }
    }
    EXPECT_EQ(listening, 1);
    std::ifstream tcp6("/proc/net/tcp6");
    while (std::getline(tcp6, line)) {
        char port_hex[8];
        std::snprintf(port_hex, sizeof port_hex, ":%04X ", port_);
        EXPECT_EQ(line.find(port_hex), std::string::npos) << line;
    }
}

TEST_F(ServeHost, LocalFilesPlayWithRanges) {
    fs::path media = dir_ / "mi vídeo #1.mp4";
    std::ofstream(media, std::ios::binary) << "0123456789abcdef";
    std::string url = "/__cvt/asset";
    for (unsigned char ch : media.string()) {
        bool plain = std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' || ch == '_';
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        url += plain ? std::string(1, static_cast<char>(ch)) : std::string(buf);
    }
    auto c = client();
    auto whole = c.Get(url.c_str(), with_cookie({{"Sec-Fetch-Site", "same-origin"}}));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdef");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    auto part = c.Get(url.c_str(), with_cookie({{"Range", "bytes=2-5"}}));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    auto missing = c.Get("/__cvt/asset/no/such/file.mp4", with_cookie());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto no_token = c.Get(url.c_str());
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 403);
}

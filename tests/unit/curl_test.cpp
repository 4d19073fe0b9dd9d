// curl_request against a loopback HTTP server that the test starts.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "media/curl.h"
#include "platform/peer_progress.h"
#include "testbed/loopback_http.h"
#include "support/proc_inspect.h"

using namespace cvt::app::media;

namespace {

using cvt::test::child_cmdlines;

// The handlers run on a thread other than the test's, because `curl_request` holds the test until
// the reply is in. Whatever a handler records for the test therefore goes through `m_`.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        svr_.Get("/hello",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("hola\n", "text/plain"); });
        svr_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        svr_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no está", "text/plain");
        });
        svr_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            // The literal is split because `\xff` directly followed by `b` would be read as one
            // longer hex escape. The byte 0xFF never occurs in valid UTF-8, so StatusAndBody
            // expects U+FFFD (EF BF BD) in its place.
            res.set_content(
                "a\xff"
                "b",
                "text/plain");
        });
        svr_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The snapshot is taken inside the handler, while curl still waits for its reply
                // and so must be running; after the answer it could already be gone.
                std::lock_guard lk(m_);
                cmdlines_ = child_cmdlines();
            }
            res.set_content("auth=" + req.get_header_value("Authorization") + ";body=" + req.body, "text/plain");
        });
        // Promises a megabyte and hangs up after a few bytes.
        svr_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // The first call, at offset 0, sends 7 bytes; the next comes with offset 7 and returns
            // false, which drops the connection 999,993 bytes short of the announced length.
            res.set_content_provider(1'000'000, "text/plain",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write("partial", 7);
                                         return true;
                                     });
        });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a
        // server that did not start.
        ASSERT_TRUE(svr_.start());
    }
    std::string url(const std::string& path) const { return svr_.url(path); }

    cvt::test::LoopbackHttp svr_;
    std::mutex m_;
    std::vector<std::string> cmdlines_;
};

}  // namespace

TEST_F(Loopback, StatusAndBody) {
    struct Case {
        std::string path;
        std::uint16_t status;
        std::string body;
    };
    // A 404 is a completed request: it comes back as a status with its body, not as an error. The
    // final line break of `/hello` is the delicate part, because the write-out `"\n%{http_code}"`
    // adds one of its own: `hola\n` leaves curl as `hola\n\n200`, and only the last break may be
    // removed with the status.
    const Case cases[] = {
        {"/hello", 200, "hola\n"},  // the body's own line break is kept
        {"/empty", 204, ""},
        {"/missing", 404, "no está"},
        {"/latin1", 200,
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        auto r = curl_request({url(c.path)});
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->body, c.body) << c.path;
    }
}

TEST_F(Loopback, HeadersAndDataStayOffTheCommandLine) {
    const std::string token = "Bearer s3cr3t-token-value";
    // Quotes and a backslash are included so that the echoed body also proves that the quoting on
    // the way to curl loses nothing.
    const std::string data = "client_secret=hush \"quoted\" \\ back";
    auto r = curl_request({"-X", "POST", "-H", "Authorization: " + token, "--data-raw", data, url("/echo")});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "auth=" + token + ";body=" + data);
    std::lock_guard lk(m_);
    // With an empty list the loop below would pass without checking anything; `saw_curl` likewise
    // proves that curl's own command line was among those searched.
    ASSERT_FALSE(cmdlines_.empty()) << "curl was running while the server answered";
    bool saw_curl = false;
    for (const auto& c : cmdlines_) {
        saw_curl |= c.find("curl") != std::string::npos;
        EXPECT_EQ(c.find("s3cr3t"), std::string::npos) << c;
        EXPECT_EQ(c.find("hush"), std::string::npos) << c;
    }
    EXPECT_TRUE(saw_curl);
}

TEST_F(Loopback, TransferFailuresAreErrors) {
    // A reply cut short is an error, not a 200 with half a body.
    auto cut = curl_request({url("/cut")});
    ASSERT_FALSE(cut);
    // Only the prefix up to curl's exit code is compared, since the wording after it is curl's
    // own. Code 18 is a partial transfer, and 7 below a failed connection.
    EXPECT_TRUE(cut.error().starts_with("No se pudo hablar con Twitch: curl: (18)")) << cut.error();

    const int closed_port = cvt::test::closed_loopback_port();
    ASSERT_NE(closed_port, 0);
    auto refused = curl_request({"http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("No se pudo hablar con Twitch: curl: (7)")) << refused.error();
}

// Runs no curl: it compares the two halves of a planned command, the `argv` that other processes
// can see and the `config` text that curl reads from stdin through `--config -`.
TEST(CurlCommand, EveryRequestIsBoundedAndRestricted) {
    using V = std::vector<std::string>;
    const V answer_bounds{"--max-time", "60.000", "--write-out", "\n%{http_code}"};
    // A transfer may last as long as it keeps moving; curl gives up once it stays below 1024 bytes
    // per second for 30 seconds.
    const V transfer_bounds{"--speed-limit", "1024", "--speed-time", "30"};
    // Only `--proto` varies with the address. `--proto-redir` stays at https, so even a request
    // that starts on loopback http cannot be redirected to plain http.
    auto head = [](const std::string& proto, const std::string& max_bytes) {
        return V{"--silent",      "--show-error", "--config",          "-",      "--proto",        proto,
                 "--proto-redir", "=https",       "--connect-timeout", "15.000", "--max-filesize", max_bytes};
    };
    // `a` is taken by value, so appending to it leaves the shared bounds unchanged for the next
    // row.
    auto cat = [](V a, const V& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    CurlPlan on_stdin;
    on_stdin.urls_on_stdin = true;
    CurlPlan transfer;
    transfer.pace = CurlPace::transfer;
    // Differs from the default of 4194304 (4 MiB) to show that the plan's limit reaches
    // `--max-filesize`.
    transfer.max_bytes = 500;
    struct Case {
        std::string what;
        V args;
        CurlPlan plan;
        V argv;  // empty: refused
        std::string config;
    };
    // Addresses are lifted out of the arguments wherever they stand, bare or after `--url`, and
    // end up last in `argv`; the other options keep their order in the config. There a value is
    // quoted and escaped, so `A: "b"<tab>c` becomes `"A: \"b\"\tc"`, while a flag such as `-L`
    // stands alone. With `urls_on_stdin` the address joins the config too.
    const Case cases[] = {
        {"options and values go to the config, https only",
         {"-X", "POST", "--header", "A: \"b\"\tc", "-L", "https://x/y?z=1", "-d", "a=1", "--url", "https://second/"},
         {},
         cat(cat(head("=https", "4194304"), answer_bounds), {"--url", "https://x/y?z=1", "--url", "https://second/"}),
         "-X \"POST\"\n--header \"A: \\\"b\\\"\\tc\"\n-L\n-d \"a=1\"\n"},
        {"plain http to a loopback host allows http",
         {"http://127.0.0.1:9/a"},
         {},
         cat(cat(head("=http,https", "4194304"), answer_bounds), {"--url", "http://127.0.0.1:9/a"}),
         ""},
        {"a secret address goes on stdin",
         {"https://h/put?sig=S", "-H", "K: v"},
         on_stdin,
         cat(head("=https", "4194304"), answer_bounds),
         "--url \"https://h/put?sig=S\"\n-H \"K: v\"\n"},
        {"a transfer has a stall bound instead of a total",
         {"--fail", "https://h/f"},
         transfer,
         cat(cat(head("=https", "500"), transfer_bounds), {"--url", "https://h/f"}),
         "--fail\n"},
        {"plain http elsewhere", {"http://example.com/"}, {}, {}, ""},
        {"plain http to a loopback-looking name", {"http://127.0.0.1.example.com/"}, {}, {}, ""},
        {"another protocol", {"--url", "file:///etc/passwd"}, {}, {}, ""},
        {"user information", {"https://a:b@h/"}, {}, {}, ""},
        {"a second request", {"https://h/", "--next", "http://evil/"}, {}, {}, ""},
        // A retry would write its body after the failed attempt's.
        {"curl's own retries", {"--retry", "3", "https://h/"}, transfer, {}, ""},
        {"another config", {"-K", "/tmp/x", "https://h/"}, {}, {}, ""},
        {"no address", {"-X", "GET"}, {}, {}, ""},
        {"an option without its value", {"https://h/", "-H"}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        auto cmd = curl_command_for(c.args, c.plan);
        // A refused row has no command to look into, so the checks after this must be skipped.
        if (c.argv.empty()) {
            EXPECT_FALSE(cmd) << c.what;
            continue;
        }
        ASSERT_TRUE(cmd) << c.what << ": " << cmd.error();
        EXPECT_EQ(cmd->argv, c.argv) << c.what;
        EXPECT_EQ(cmd->config, c.config) << c.what;
    }
    EXPECT_EQ(curl_command_for({"http://example.com/"}, {}).error(), kUnsafeAddress);

    // A request that sends a file may take long: it has the stall bound
    // instead of the total one, counted by us on what the peer acknowledged.
    const bool ours = cvt::platform::PeerProgress::available();
    // The plan is the default one, so the change of bounds comes from the arguments alone: `-T`
    // and an `@` value both send a file.
    for (const V& args : {V{"-T", "clip.mp4", "https://h/"}, V{"--data-binary", "@body.json", "https://h/"}}) {
        auto cmd = curl_command_for(args, {});
        ASSERT_TRUE(cmd) << args[0];
        // When we do the counting, curl gets no time or speed bound at all, and `watch_peer` must
        // be set for the stall to be noticed.
        const V bounds = ours ? V{"--write-out", "\n%{http_code}"}
                              : V{"--write-out", "\n%{http_code}", "--speed-limit", "1024", "--speed-time", "30"};
        EXPECT_EQ(cmd->argv, cat(cat(head("=https", "4194304"), bounds), {"--url", "https://h/"})) << args[0];
        EXPECT_EQ(cmd->watch_peer, ours) << args[0];
    }
}

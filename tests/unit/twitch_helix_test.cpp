// Helix requests and markers through the real curl against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "twitch/endpoints.h"
#include "twitch/helix.h"
#include "twitch/stream_markers.h"
#include "testbed/loopback_http.h"
#include "support/proc_inspect.h"

using namespace cvt;
using cvt::twitch::TwitchCredentials;

namespace {

using cvt::test::child_cmdlines;

// The token is a distinctive string, so finding it in a command line can only mean that it was
// passed there.
const TwitchCredentials kSession{"s3cret-token", "r", "ana", "42", {"user:read:broadcast"}};

// Runs a loopback server as the Helix service and points the client at it through an environment
// variable. The users handler records what it received in members that the test body reads
// afterwards.
class Helix : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs on a server thread, hence the lock. The child command lines are collected before
        // the reply is sent, while the requesting curl must still be alive and waiting; a look
        // after the call returned would find it gone.
        svr_.Get("/helix/users", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(m_);
            client_id_ = req.get_header_value("Client-Id");
            auth_ = req.get_header_value("Authorization");
            cmdlines_ = child_cmdlines();
            res.set_content(R"({"data":[{"id":"42","login":"ana"}]})", "application/json");
        });
        // The handler outlives this call, so status and body are captured by value; path is needed
        // only while registering.
        auto fixed = [this](const std::string& path, int status, std::string body) {
            svr_.Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_content(body, "application/json");
            });
        };
        fixed("/helix/notfound", 404, R"({"error":"Not Found","status":404,"message":"  Not Found  "})");
        fixed("/helix/html", 500, "<html>\n<p>caído</p>\n</html>\n");
        fixed("/helix/empty", 503, "");
        fixed("/helix/expired", 401, R"({"message":"Invalid OAuth token"})");
        fixed("/helix/garbled", 200, "{\"data\":");
        fixed("/helix/null", 200, "null");
        svr_.Get("/helix/streams/markers", [](const httplib::Request& req, httplib::Response& res) {
            // Any video other than 77 is refused with 403, which gives the marker test its failing
            // request.
            if (req.get_param_value("video_id") != "77") {
                res.status = 403;
                res.set_content(R"({"message":"Missing scope: user:read:broadcast"})", "application/json");
                return;
            }
            res.set_content(R"({"data":[{"videos":[{"markers":[{"id":"m1","description":"gol","position_seconds":754}]},
                                                  {"markers":[{"id":"m2","position_seconds":9}]}]}]})",
                            "application/json");
        });
        // The routes are registered before the start, and the base address is taken after it, once
        // the server is listening. A failed start ends SetUp and the test body is skipped.
        ASSERT_TRUE(svr_.start());
        base_ = svr_.url("/helix/");
        ::setenv("CORVANTA_TWITCH_HELIX_URL", base_.c_str(), 1);
    }
    void TearDown() override {
        // The marker test has already stopped the server by the time this runs, so stop() is
        // called twice there and has to allow it.
        svr_.stop();
        ::unsetenv("CORVANTA_TWITCH_HELIX_URL");
    }

    cvt::test::LoopbackHttp svr_;
    std::string base_;
    std::mutex m_;
    std::string client_id_, auth_;
    std::vector<std::string> cmdlines_;
};

}  // namespace

TEST_F(Helix, SendsIdentityInHeadersAndNeverOnTheCommandLine) {
    EXPECT_EQ(app::twitch::helix_url("users"), base_ + "users");
    auto v = app::twitch::helix_get(app::twitch::helix_url("users"), kSession);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::to_compact(*v), R"({"data":[{"id":"42","login":"ana"}]})");
    std::lock_guard lk(m_);
    EXPECT_EQ(client_id_, app::twitch::client_id());
    EXPECT_EQ(auth_, "Bearer s3cret-token");
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cmdlines_.empty());
    for (const auto& c : cmdlines_) EXPECT_EQ(c.find("s3cret-token"), std::string::npos) << c;
}

TEST_F(Helix, RefusalsReachTheUserInTheirOwnWords) {
    // A JSON message is trimmed and used alone, while another body is shown with its line breaks
    // turned into single spaces. An empty body leaves the text ending after the colon. Status 401
    // has its own sentence, and the service's message is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"notfound", "Twitch respondió 404: Not Found"},
        {"html", "Twitch respondió 500: <html> <p>caído</p> </html>"},
        {"empty", "Twitch respondió 503: "},
        {"expired", "La sesión de Twitch caducó: vuelve a conectarla"},
    };
    for (const auto& [path, text] : cases) {
        auto v = app::twitch::helix_get(app::twitch::helix_url(path), kSession);
        EXPECT_EQ(v, tl::unexpected(text)) << path;
    }
    auto garbled = app::twitch::helix_get(app::twitch::helix_url("garbled"), kSession);
    ASSERT_FALSE(garbled);
    // rfind with position 0 tests for a prefix, so the parser may add details after this text.
    EXPECT_EQ(garbled.error().rfind("Respuesta de Twitch ilegible: EOF while parsing", 0), 0u) << garbled.error();
    // A body of null is valid JSON and therefore a success holding null, unlike the truncated body
    // above.
    auto null = app::twitch::helix_get(app::twitch::helix_url("null"), kSession);
    ASSERT_TRUE(null) << null.error();
    EXPECT_TRUE(null->is_null());
}

TEST_F(Helix, WithoutASessionNothingIsAsked) {
    // The users route answers 200 whatever the headers say, so a request that was sent would have
    // succeeded. The error shows that the missing token stopped it beforehand.
    auto v = app::twitch::helix_get(app::twitch::helix_url("users"), TwitchCredentials{});
    EXPECT_EQ(v, tl::unexpected(std::string("No hay sesión de Twitch: conéctala primero")));
}

TEST_F(Helix, MarkersOfEveryVideoOrNoneOnAnyFailure) {
    auto markers = app::twitch::fetch_stream_markers(kSession, "77");
    // The markers of both videos arrive in one list, in reply order. Positions turn from seconds
    // into milliseconds, 754 into 754000, and a marker without a description gets the default
    // title.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0], (cvt::twitch::StreamMarker{"m1", "gol", 754000}));
    EXPECT_EQ(markers[1], (cvt::twitch::StreamMarker{"m2", "Marcador del directo", 9000}));
    // A refusal, a missing session and a stopped server all give an empty list. No error comes
    // back, so a caller cannot tell these from a video that has no markers.
    EXPECT_TRUE(app::twitch::fetch_stream_markers(kSession, "78").empty());
    EXPECT_TRUE(app::twitch::fetch_stream_markers(TwitchCredentials{}, "77").empty());
    svr_.stop();
    EXPECT_TRUE(app::twitch::fetch_stream_markers(kSession, "77").empty());
}

// The loopback hosts' HTTP server with a strangers' budget of two: a
// connection whose head comes late is not cut for the strangers that
// arrived after it, and the strangers give way among themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hosts/loopback_http.h"
#include "integration/raw_conn.h"
#include "support/time_scale.h"

using namespace cvt::test;
namespace http = cvt::app::http;

TEST(LoopbackServer, AYoungConnectionIsNeverCutForTheStrangersAfterIt) {
    http::Limits limits;
    limits.max_strangers = 2;
    limits.head_wait_ms = 30'000;
    auto server = http::Server::start(
        0, limits, [](const http::Request& r) { return r.header("x-secret") == "s"; },
        [](const http::Request& r, http::Connection& c) {
            return c.respond(r.header("x-secret") == "s" ? 200 : 403, "", "hola", r.close);
        });
    ASSERT_TRUE(server);
    const int bound_ms = static_cast<int>(scaled(std::chrono::milliseconds(1000)).count());

    RawConn page(server->port());
    // Eight strangers after it, each stalling in the middle of its head.
    std::vector<RawConn> strangers;
    for (int i = 0; i < 8; ++i) {
        strangers.emplace_back(server->port());
        ASSERT_TRUE(strangers.back().send("GET / HTTP/1.1\r\n"));
    }
    // The page's head comes a moment late, as on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nX-Secret: s\r\n\r\n"));
    const std::string answer = whole_answer(page, bound_ms);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nhola")) << answer;

    // Strangers lose their own slots only: a newer one with a whole head is
    // answered once those that stalled longest have given way.
    RawConn late(server->port());
    ASSERT_TRUE(late.send("GET / HTTP/1.1\r\n\r\n"));
    bool ended = false;
    const std::string refused = late.answer_head(bound_ms * 3, &ended);
    EXPECT_EQ(refused.rfind("HTTP/1.1 403", 0), 0u) << refused;
    EXPECT_TRUE(ended);
}

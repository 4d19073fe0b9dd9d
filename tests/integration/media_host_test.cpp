// The window's media host under strangers: connections without the secret,
// kept alive after their refusal or held without a word, never take the
// player's connections, and leave no memory taken.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "hosts/channel.h"
#include "hosts/media_server.h"
#include "host_process.h"
#include "media_grants.h"
#include "raw_conn.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// A media host with one granted recording of `size` bytes, and what a client
// needs to ask for it.
struct HostWithRecording {
    fs::path dir;
    std::shared_ptr<cvt::app::MediaGrants> grants = std::make_shared<cvt::app::MediaGrants>();
    std::unique_ptr<cvt::app::MediaServer> server = cvt::app::MediaServer::start(grants, "cvt://app");
    std::string bytes;
    std::string target;  // the recording's path part of its address
    int port = 0;
    std::string host;  // the Host field, line end included

    HostWithRecording(const std::string& name, std::size_t size) : dir(fresh_dir(name)), bytes(size, '\0') {
        const std::string path = (dir / "grabación.mp4").string();
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        std::ofstream(path, std::ios::binary) << bytes;
        grants->grant(path);
        if (!server) return;
        target = server->base_url().substr(server->origin().size()) + cvt::app::channel::percent_encode_path(path);
        port = std::stoi(server->origin().substr(server->origin().rfind(':') + 1));
        host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }
    ~HostWithRecording() {
        server.reset();
        fs::remove_all(dir);
    }
};

}  // namespace

TEST(MediaHost, StrangersDoNotLockOutThePlayer) {
    HostWithRecording served("media-host", 4 << 20);
    ASSERT_TRUE(served.server);
    auto& server = served.server;
    const std::string& bytes = served.bytes;
    const std::string& target = served.target;
    const int port = served.port;
    const std::string& host = served.host;
    const auto bound = std::chrono::milliseconds(static_cast<int>(1000 * time_scale()));

    // The player reads a range, on its kept-alive connection or a new one.
    httplib::Client player(server->origin());
    player.set_keep_alive(true);
    player.set_read_timeout(10, 0);
    auto read = [&](httplib::Client& c, std::size_t first) {
        const std::size_t last = first + 65535;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c.Get(target, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(r) << "at " << first;
        EXPECT_EQ(r->status, 206);
        EXPECT_TRUE(r->body == bytes.substr(first, 65536)) << "at " << first;
        EXPECT_LT(took, bound) << "at " << first;
    };
    read(player, 0);
    const std::size_t start_kib = resident_kib(::getpid());

    // 200 strangers on kept-alive connections: half ask without the secret,
    // half say nothing at all.
    std::vector<RawConn> asked, silent;
    for (int i = 0; i < 100; ++i) {
        asked.emplace_back(port);
        ASSERT_TRUE(asked.back().send("GET /0123456789abcdef0123456789abcdef/x HTTP/1.1\r\n" + host +
                                      "Connection: keep-alive\r\n\r\n"));
        silent.emplace_back(port);
    }
    for (int i = 0; i < 20; ++i) {
        const std::size_t first = static_cast<std::size_t>(i) * 200'000;
        read(player, first);
        httplib::Client fresh(server->origin());
        fresh.set_read_timeout(10, 0);
        read(fresh, first + 100'000);
    }
    // Every refused stranger was told so and let go.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        bool ended = false;
        const std::string head = asked[i].answer_head(5000, &ended);
        if (!head.empty()) {
            EXPECT_EQ(head.rfind("HTTP/1.1 403", 0), 0u) << i;
        }
        EXPECT_TRUE(ended) << i;
    }
    EXPECT_LT(resident_kib(::getpid()), start_kib + 64 * 1024);
}

// Under a flood of strangers (100 that say nothing, or 200 whose refused
// requests come back on a new connection at once) every range read on a
// connection the player opens is answered, its head sent a moment after
// connecting.
TEST(MediaHost, AFloodOfStrangersNeverCutsThePlayersNewConnections) {
    HostWithRecording served("media-host-flood", 1 << 20);
    ASSERT_TRUE(served.server);
    const std::string& bytes = served.bytes;
    const std::string& target = served.target;
    const int port = served.port;
    const std::string& host = served.host;
    const std::string ask =
        "GET /0123456789abcdef0123456789abcdef/x HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n";
    const auto bound = scaled(std::chrono::milliseconds(1000));
    for (const auto& [silent, asking] : {std::pair{100, 0}, std::pair{0, 200}}) {
        Flood strangers(port, silent, asking, ask);
        for (int i = 0; i < 20; ++i) {
            const std::size_t first = static_cast<std::size_t>(i) * 40'000;
            const auto t0 = std::chrono::steady_clock::now();
            RawConn player(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (i % 4)));
            ASSERT_TRUE(player.send("GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=" + std::to_string(first) +
                                    "-" + std::to_string(first + 65535) + "\r\n\r\n"));
            const std::string answer = whole_answer(player, static_cast<int>(scaled(std::chrono::seconds(10)).count()));
            const auto took = std::chrono::steady_clock::now() - t0;
            const auto body = answer.find("\r\n\r\n");
            EXPECT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u)
                << silent << "/" << asking << " #" << i << ": " << answer.substr(0, 80);
            EXPECT_TRUE(body != std::string::npos && answer.substr(body + 4) == bytes.substr(first, 65536))
                << silent << "/" << asking << " #" << i;
            EXPECT_LT(took, bound) << silent << "/" << asking << " #" << i;
        }
    }
}

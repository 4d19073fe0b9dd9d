#pragma once
// Raw connections to a loopback host, for clients that a library would not
// make (strangers that hold, trickle or flood), and what the tests measure of
// a host while they do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/time_scale.h"

namespace cvt::test {

struct RawConn {
    int fd = -1;
    explicit RawConn(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    RawConn(RawConn&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    RawConn& operator=(RawConn&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~RawConn() {
        if (fd >= 0) ::close(fd);
    }
    bool send(const std::string& s) const {
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // What arrives within `ms`; stops at the end of the stream.
    std::string receive(int ms, bool* ended = nullptr) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (ended) *ended = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // What arrives until `text` is among it, the stream ends or `ms` pass.
    std::string receive_until(const std::string& text, int ms) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // One answer's head (up to its blank line), waiting up to `ms`; then
    // whether the host ended the connection after it.
    std::string answer_head(int ms, bool* ended) const {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.find("\r\n\r\n") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        receive(ms, ended);
        return out;
    }
};

// One answer, its body of the stated length, or what arrived within `ms`.
inline std::string whole_answer(const RawConn& c, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string out;
    std::size_t whole = std::string::npos;
    while (out.size() < whole) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{c.fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[65536];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        const auto head_end = out.find("\r\n\r\n");
        const auto length = out.find("Content-Length: ");
        if (whole == std::string::npos && head_end != std::string::npos && length < head_end)
            whole = head_end + 4 + std::stoul(out.substr(length + 16));
    }
    return out;
}

// `count` strangers on a host until `stop`: with an empty `ask` they connect
// and say nothing, else each sends `ask` (a request the host refuses) and
// reads the answer. Whenever the host ends a connection its stranger comes
// back on a new one, as a flood would.
inline void flood(int port, int count, const std::string& ask, const std::atomic<bool>& stop,
                  std::atomic<int>& started) {
    std::vector<RawConn> conns;
    auto open = [&](RawConn& c) {
        c = RawConn(port);
        if (!ask.empty()) c.send(ask);
    };
    for (int i = 0; i < count; ++i) {
        conns.emplace_back(port);
        if (!ask.empty()) conns.back().send(ask);
    }
    ++started;
    std::vector<pollfd> p(conns.size());
    while (!stop) {
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (conns[i].fd < 0) open(conns[i]);
            p[i] = {conns[i].fd, POLLIN, 0};
        }
        if (::poll(p.data(), p.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            if (::recv(conns[i].fd, buf, sizeof buf, 0) <= 0) open(conns[i]);
        }
    }
}

// `silent` strangers that say nothing and `asking` ones that send `ask` (a
// request the host refuses), 50 to a thread, until the flood is dropped; all
// of them are connected once the constructor returns.
struct Flood {
    Flood(int port, int silent, int asking, const std::string& ask) {
        for (; silent > 0; silent -= 50)
            threads.emplace_back([this, port, n = std::min(silent, 50)] { flood(port, n, "", stop, started); });
        for (; asking > 0; asking -= 50)
            threads.emplace_back([this, port, n = std::min(asking, 50), ask] { flood(port, n, ask, stop, started); });
        while (started < static_cast<int>(threads.size())) std::this_thread::yield();
    }
    ~Flood() {
        stop = true;
        for (auto& t : threads) t.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
};

inline std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

}  // namespace cvt::test

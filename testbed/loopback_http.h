#pragma once
// A stand-in web service on 127.0.0.1 for the tests of the HTTP clients:
// routes are set on it as on any httplib::Server, start() serves them on a
// free port from a thread of its own, and stop() (or the end of the scope)
// stops serving and joins that thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

namespace cvt::test {

// A loopback port that nothing listens on: bound for its number, then
// closed, so a connection to it is refused at once. 0 when none was bound.
inline int closed_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return bound ? ntohs(a.sin_port) : 0;
}

class LoopbackHttp : public httplib::Server {
public:
    LoopbackHttp() = default;
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;
    ~LoopbackHttp() override { stop(); }

    // False when no port could be bound.
    bool start() {
        port_ = bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { listen_after_bind(); });
        // A stop before the loop has started would be missed.
        while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    // Stops serving; later calls do nothing.
    void stop() {
        if (!thread_.joinable()) return;
        httplib::Server::stop();
        thread_.join();
    }

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::thread thread_;
    int port_ = 0;
};

}  // namespace cvt::test

#include "hosts/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "hosts/channel.h"
#include "media_grants.h"
#include "platform/process.h"
#include "platform/random.h"

namespace cvt::app {

namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
// A request head must arrive promptly; a kept-alive connection may idle
// longer (the player pauses between range reads), a stalled reader not.
constexpr int kHeadWaitMs = 10'000;
constexpr int kIdleWaitMs = 60'000;
constexpr int kWriteWaitMs = 30'000;
// The player opens a few connections at a time; anything past this is not
// the page.
constexpr int kMaxConnections = 64;

std::string hex_secret() {
    std::array<std::uint8_t, 16> raw{};
    platform::random_bytes(raw.data(), raw.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        if (!wait_for(fd, POLLOUT, kWriteWaitMs)) return false;
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Request {
    std::string method;
    std::string target;
    bool http10 = false;
    std::string host;
    std::optional<std::string> range;
    bool close = false;
    bool has_body = false;
};

std::optional<Request> parse_head(std::string_view head) {
    Request r;
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = line.substr(sp2 + 1);
    if (version == "HTTP/1.0") {
        r.http10 = true;
        r.close = true;
    } else if (version != "HTTP/1.1") {
        return std::nullopt;
    }
    std::size_t at = eol == std::string_view::npos ? head.size() : eol + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(at, end - at);
        at = end + 2;
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string name = lower(trim(h.substr(0, colon)));
        std::string_view value = trim(h.substr(colon + 1));
        if (name == "host") {
            r.host = std::string(value);
        } else if (name == "range") {
            r.range = std::string(value);
        } else if (name == "connection") {
            auto v = lower(value);
            if (v.find("close") != std::string::npos) r.close = true;
            if (v.find("keep-alive") != std::string::npos) r.close = false;
        } else if (name == "content-length") {
            if (value != "0") r.has_body = true;
        } else if (name == "transfer-encoding") {
            r.has_body = true;
        }
    }
    return r;
}

}  // namespace

struct MediaServer::Impl {
    std::shared_ptr<const MediaGrants> grants;
    std::string page_origin;
    std::string secret = hex_secret();
    int port = 0;
    UniqueFd listener;
    UniqueFd wake_read, wake_write;
    std::thread acceptor;

    std::mutex m;
    std::condition_variable idle;
    std::set<int> open;
    bool stopping = false;

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            {
                std::lock_guard lk(m);
                if (stopping || static_cast<int>(open.size()) >= kMaxConnections) continue;
                open.insert(conn.get());
            }
            std::thread([this, conn = std::move(conn)]() mutable {
                serve(conn.get());
                std::lock_guard lk(m);
                open.erase(conn.get());
                // Closed while the set is locked: a stop never shuts down a number reused meanwhile.
                conn.reset();
                idle.notify_all();
            }).detach();
        }
    }

    bool respond(int fd, int status, std::string_view reason, const std::string& headers, bool close) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
        head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
        head += "Access-Control-Allow-Origin: " + page_origin + "\r\n";
        head += headers;
        head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        return write_all(fd, head.data(), head.size());
    }

    bool refuse(int fd, int status, std::string_view reason, bool close) {
        return respond(fd, status, reason, "Content-Length: 0\r\n", close) && !close;
    }

    // Answers one request; false when the connection must end.
    bool answer(int fd, const Request& r) {
        if (r.has_body) return refuse(fd, 400, "Bad Request", true);
        if (r.host != host()) return refuse(fd, 403, "Forbidden", r.close);
        if (r.method == "OPTIONS") {
            return respond(fd, 204, "No Content",
                           "Access-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Allow-Headers: Range\r\n"
                           "Content-Length: 0\r\n",
                           r.close) &&
                   !r.close;
        }
        const bool head_only = r.method == "HEAD";
        if (!head_only && r.method != "GET") return refuse(fd, 405, "Method Not Allowed", r.close);

        std::string_view target = r.target;
        if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
        const std::string prefix = "/" + secret + "/";
        if (target.size() <= prefix.size() || !channel::same_secret(target.substr(0, prefix.size()), prefix)) {
            return refuse(fd, 403, "Forbidden", r.close);
        }
        auto path = channel::percent_decode(target.substr(prefix.size() - 1));
        if (!path) return refuse(fd, 400, "Bad Request", r.close);
        if (!grants->granted(*path)) return refuse(fd, 404, "Not Found", r.close);

        // Opened without blocking, so a special file never holds the thread.
        UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st{};
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return refuse(fd, 404, "Not Found", r.close);
        }
        // A recording still being written is served as long as it is now.
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::string mime(channel::media_mime(*path));
        std::string headers = "Content-Type: " + mime + "\r\nAccept-Ranges: bytes\r\n";
        std::uint64_t first = 0, length = size;
        int status = 200;
        if (r.range) {
            auto range = channel::parse_range(*r.range, size);
            if (!range) {
                return respond(fd, 416, "Range Not Satisfiable",
                               headers + "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n",
                               r.close) &&
                       !r.close;
            }
            status = 206;
            first = range->first;
            length = range->last - range->first + 1;
            headers += "Content-Range: bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                       "/" + std::to_string(size) + "\r\n";
        }
        headers += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!respond(fd, status, status == 206 ? "Partial Content" : "OK", headers, r.close)) return false;
        if (head_only) return !r.close;

        std::string chunk(kChunkBytes, '\0');
        std::uint64_t at = first, left = length;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            ssize_t got = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            // Cut short or gone since the answer began: the promised length
            // cannot be kept, so the connection ends and the player sees why.
            if (got <= 0) return false;
            if (!write_all(fd, chunk.data(), static_cast<std::size_t>(got))) return false;
            at += static_cast<std::uint64_t>(got);
            left -= static_cast<std::uint64_t>(got);
        }
        return !r.close;
    }

    void serve(int fd) {
        std::string buffered;
        bool first = true;
        for (;;) {
            std::size_t end = std::string::npos;
            while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
                if (buffered.size() > kMaxHeadBytes) {
                    refuse(fd, 431, "Request Header Fields Too Large", true);
                    return;
                }
                if (!wait_for(fd, POLLIN, first || !buffered.empty() ? kHeadWaitMs : kIdleWaitMs)) return;
                char buf[4096];
                ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return;
                buffered.append(buf, static_cast<std::size_t>(got));
            }
            first = false;
            auto req = parse_head(std::string_view(buffered).substr(0, end + 4));
            buffered.erase(0, end + 4);
            if (!req) {
                refuse(fd, 400, "Bad Request", true);
                return;
            }
            if (!answer(fd, *req)) return;
        }
    }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MediaServer> MediaServer::start(std::shared_ptr<const MediaGrants> grants, std::string page_origin) {
    auto impl = std::make_unique<Impl>();
    impl->grants = std::move(grants);
    impl->page_origin = std::move(page_origin);
    impl->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.get(), 64) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return nullptr;
    }
    impl->port = ntohs(addr.sin_port);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
    impl->wake_read = UniqueFd(pipe_fds[0]);
    impl->wake_write = UniqueFd(pipe_fds[1]);
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::~MediaServer() {
    {
        std::lock_guard lk(impl_->m);
        impl_->stopping = true;
        for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    }
    char byte = 1;
    while (::write(impl_->wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::unique_lock lk(impl_->m);
    impl_->idle.wait(lk, [&] { return impl_->open.empty(); });
}

std::string MediaServer::origin() const { return "http://" + impl_->host(); }

std::string MediaServer::base_url() const { return origin() + "/" + impl_->secret; }

}  // namespace cvt::app

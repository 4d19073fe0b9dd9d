#include "hosts/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "hosts/channel.h"
#include "io/unique_fd.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace cvt::app::http {

namespace {

using io::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 64 * 1024;
// A body this large leaves memory the allocator would otherwise keep.
constexpr std::size_t kGiveBackBytes = 1u << 20;

// Waits for the socket; false on timeout or failure.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

int ms_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

using text::ascii_lower;

// A header's blanks: spaces and tabs, and the "\r" of its line's end.
std::string_view trim(std::string_view s) { return text::trim_end_of(text::trim_start_of(s, " \t"), " \t\r"); }

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// A refusal ends its connection: a client that was refused has no business
// holding a slot.
bool refusal(int status) { return status >= 400 && status < 500 && status != 404 && status != 416; }

struct Head {
    Request request;
    bool chunked = false;
    std::optional<std::uint64_t> length;
};

std::optional<Head> parse_head(std::string_view head) {
    Head h;
    Request& r = h.request;
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = line.substr(sp2 + 1);
    if (version == "HTTP/1.0") {
        r.close = true;
    } else if (version != "HTTP/1.1") {
        return std::nullopt;
    }
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    std::size_t at = eol == std::string_view::npos ? head.size() : eol + 2;
    bool seen_host = false;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view field = head.substr(at, end - at);
        at = end + 2;
        if (field.empty()) break;
        auto colon = field.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string name = ascii_lower(trim(field.substr(0, colon)));
        std::string_view value = trim(field.substr(colon + 1));
        if (name == "connection") {
            auto v = ascii_lower(value);
            if (v.find("close") != std::string::npos) r.close = true;
            if (v.find("keep-alive") != std::string::npos) r.close = false;
        } else if (name == "content-length") {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() || (h.length && *h.length != n))
                return std::nullopt;
            h.length = n;
        } else if (name == "transfer-encoding") {
            h.chunked = true;
        } else if (name == "host") {
            if (seen_host) return std::nullopt;  // two Host fields (RFC 9110: 400)
            seen_host = true;
        }
        r.headers.emplace_back(std::move(name), std::string(value));
    }
    return h;
}

}  // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

std::optional<std::string> Request::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view part = rest.substr(0, amp);
        auto eq = part.find('=');
        if (part.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::optional<std::string>("")
                                                : channel::percent_decode(part.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

bool Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(fd_, POLLOUT, write_wait_ms_)) return false;
        ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

bool Connection::respond_head(int status, const std::string& headers, bool close) {
    close = close || refusal(status);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n" + headers;
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return write(head);
}

bool Connection::respond(int status, const std::string& headers, std::string_view body, bool close, bool head_only) {
    close = close || refusal(status);
    if (!respond_head(status, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n", close)) return false;
    return (head_only || write(body)) && !close;
}

struct Server::Impl {
    Limits limits;
    Gate gate;
    Handler handler;
    int port = 0;
    UniqueFd listener;
    UniqueFd wake_read, wake_write;
    std::thread acceptor;

    std::mutex m;
    std::condition_variable idle;
    std::set<int> open;
    // Open in a thread of its own, the secret not shown yet; oldest first.
    // `stalling` once its thread found no bytes, or part of a head only, to
    // read.
    struct Stranger {
        int fd;
        Clock::time_point since;  // accepted
        bool stalling = false;
        bool shows_secret = false;  // its first head, whole, has it: outside the budget
    };
    std::list<Stranger> strangers;
    int trusted = 0;
    bool stopping = false;

    // Accepted, nothing read yet, no thread: held by the acceptor alone, so a
    // flood of silent connections costs a descriptor each. `ready` once
    // bytes (or the end) arrived and it waits for a stranger's slot.
    // Past the cap the oldest that has waited longer than a fresh connection
    // may gives way.
    struct Waiting {
        int fd;
        Clock::time_point since;
        bool ready = false;
        bool checked = false;  // its head looked at for the secret
        bool shows_secret = false;
    };
    std::list<Waiting> waiting;
    std::string peeked;  // the acceptor's look at a head
    Clock::time_point accept_again{};

    Clock::duration young() const { return std::chrono::milliseconds(limits.young_ms); }
    Clock::duration head_time() const { return std::chrono::milliseconds(limits.head_wait_ms); }

    // Tells the acceptor that a slot may have come free.
    void nudge() {
        char byte = 1;
        while (::write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    }

    void accept_loop() {
        for (;;) {
            const auto now = Clock::now();
            // Past a head's time without a word, as in a connection's own thread.
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (now - it->since >= head_time()) {
                    ::close(it->fd);
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
            hand_over_ready(now);
            std::vector<pollfd> p{{wake_read.get(), POLLIN, 0}};
            const bool take_new = has_room(now) && now >= accept_again;
            if (take_new) p.push_back({listener.get(), POLLIN, 0});
            for (const auto& w : waiting)
                if (!w.ready) p.push_back({w.fd, POLLIN, 0});
            auto next = Clock::time_point::max();
            for (const auto& w : waiting) next = std::min(next, w.since + head_time());
            // A full list of young connections has room once its oldest has
            // waited longer than a fresh one may; a stalling stranger's slot
            // likewise.
            if (!take_new)
                next = std::min(next, std::max(accept_again, waiting.empty() ? now : waiting.front().since + young()));
            if (std::any_of(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.ready; }))
                next = std::min(next, next_cuttable());
            const int timeout = next == Clock::time_point::max() ? -1 : std::max(1, ms_left(next));
            if (::poll(p.data(), p.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[0].revents) {
                char drain[64];
                while (::read(wake_read.get(), drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
                }
                std::lock_guard lk(m);
                if (stopping) break;
            }
            std::size_t at = take_new ? 2 : 1;
            for (auto& w : waiting) {
                if (w.ready) continue;
                if (p[at].revents) w.ready = true;
                ++at;
            }
            if (take_new && (p[1].revents & POLLIN)) take_connections();
        }
        for (const auto& w : waiting) ::close(w.fd);
        waiting.clear();
    }

    // What the listener holds, as long as there is room: the oldest waiting
    // connection gives way once it has waited longer than a fresh one may.
    void take_connections() {
        for (int taken = 0; taken < 64; ++taken) {
            const auto now = Clock::now();
            if (!has_room(now)) return;
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the listener stays readable, so it is
                // left alone a moment instead of polled in a busy loop.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_again = now + std::chrono::milliseconds(100);
                return;
            }
            if (static_cast<int>(waiting.size()) >= limits.max_waiting) {
                ::close(waiting.front().fd);
                waiting.pop_front();
            }
            waiting.push_back({fd, now});
        }
    }

    bool has_room(Clock::time_point now) const {
        return static_cast<int>(waiting.size()) < limits.max_waiting ||
               (!waiting.empty() && now - waiting.front().since >= young());
    }

    // When the oldest stalling stranger will have stalled longer than a
    // fresh connection may.
    Clock::time_point next_cuttable() {
        std::lock_guard lk(m);
        auto next = Clock::time_point::max();
        for (const auto& s : strangers)
            if (s.stalling) next = std::min(next, s.since + young());
        return next;
    }

    // Whether the connection's first head is all there and carries the
    // secret: looked at without taking it, the thread reads it again.
    bool head_shows_secret(int fd) {
        peeked.resize(limits.max_head_bytes);
        const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0) return false;
        const std::string_view bytes(peeked.data(), static_cast<std::size_t>(got));
        const auto end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos) return false;
        auto head = parse_head(bytes.substr(0, end + 4));
        return head && gate(head->request);
    }

    // Connections with bytes to read get a thread of their own. One whose
    // head shows the secret at once is the page's or the player's: it goes
    // first, whatever the strangers do. The others go oldest first, as long
    // as the strangers' budget has room or a stranger that stalled longer
    // than a fresh connection may gives way; a young connection is never cut
    // for another.
    void hand_over_ready(Clock::time_point now) {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->ready && !it->checked) {
                it->checked = true;
                it->shows_secret = head_shows_secret(it->fd);
            }
            if (it->ready && it->shows_secret) {
                start_connection(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (!it->ready) {
                ++it;
                continue;
            }
            {
                std::lock_guard lk(m);
                if (stopping) return;
                const auto in_budget = std::count_if(strangers.begin(), strangers.end(),
                                                     [](const Stranger& s) { return !s.shows_secret; });
                if (in_budget >= limits.max_strangers) {
                    auto cut = std::find_if(strangers.begin(), strangers.end(),
                                            [&](const Stranger& s) { return s.stalling && now - s.since >= young(); });
                    if (cut == strangers.end()) return;
                    // Its thread sees the end at once; the fd stays open
                    // (never reused) until that thread has left `open`.
                    ::shutdown(cut->fd, SHUT_RDWR);
                    strangers.erase(cut);
                }
            }
            start_connection(*it);
            it = waiting.erase(it);
        }
    }

    void start_connection(const Waiting& w) {
        {
            std::lock_guard lk(m);
            if (stopping) {
                ::close(w.fd);
                return;
            }
            open.insert(w.fd);
            strangers.push_back({w.fd, w.since, false, w.shows_secret});
        }
        start_thread(w.fd, w.since);
    }

    void start_thread(int fd, Clock::time_point since) {
        std::thread([this, fd, since] {
            bool shown = false;
            serve(fd, shown, since);
            std::lock_guard lk(m);
            open.erase(fd);
            if (shown) --trusted;
            else forget_stranger(fd);
            ::close(fd);
            idle.notify_all();
        }).detach();
    }

    std::list<Stranger>::iterator stranger(int fd) {
        return std::find_if(strangers.begin(), strangers.end(), [fd](const Stranger& s) { return s.fd == fd; });
    }

    void forget_stranger(int fd) {
        if (auto it = stranger(fd); it != strangers.end()) {
            strangers.erase(it);
            nudge();
        }
    }

    // Waits for bytes; a stranger with none at hand, or with part of a head
    // only, counts as stalling.
    bool wait_for_bytes(int fd, bool is_stranger, bool partial, int ms) {
        if (is_stranger && (partial || !wait_for(fd, POLLIN, 0))) {
            std::lock_guard lk(m);
            if (auto it = stranger(fd); it != strangers.end() && !it->stalling) {
                it->stalling = true;
                nudge();
            }
        }
        return wait_for(fd, POLLIN, ms);
    }

    // Moves the connection out of the strangers' budget; false when it was
    // ended to make room, or the page's own slots are all taken.
    bool admit(int fd) {
        std::lock_guard lk(m);
        auto it = stranger(fd);
        if (it == strangers.end() || trusted >= limits.max_connections) return false;
        strangers.erase(it);
        nudge();
        ++trusted;
        return true;
    }

    // Reads the rest of a body of `length` bytes into `body`, with what has
    // already arrived in `buffered`; false when the deadline passes first.
    static bool read_body(int fd, std::string& buffered, std::string& body, std::size_t length,
                          Clock::time_point until) {
        body.reserve(length);
        const std::size_t ready = std::min(buffered.size(), length);
        body.assign(buffered, 0, ready);
        buffered.erase(0, ready);
        char buf[16384];
        while (body.size() < length) {
            if (!wait_for(fd, POLLIN, ms_left(until))) return false;
            ssize_t got = ::recv(fd, buf, std::min(sizeof buf, length - body.size()), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            body.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Takes in and drops a refused body so that its sender reads the answer,
    // for as long as it keeps arriving and never longer than a body read
    // whole may take.
    void drain_body(int fd, std::string& buffered, std::uint64_t length) const {
        ::shutdown(fd, SHUT_WR);
        std::uint64_t left = length - std::min<std::uint64_t>(length, buffered.size());
        buffered.clear();
        const auto until = Clock::now() + std::chrono::milliseconds(limits.idle_wait_ms) * 4;
        char buf[16384];
        while (left > 0 && Clock::now() < until) {
            if (!wait_for(fd, POLLIN, std::min(limits.idle_wait_ms, ms_left(until)))) return;
            ssize_t got = ::recv(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            left -= static_cast<std::uint64_t>(got);
        }
    }

    // One request head, whole within the deadline and within the bound.
    std::optional<Head> read_head(int fd, Connection& c, std::string& buffered, bool is_stranger,
                                  Clock::time_point until) {
        for (;;) {
            const std::size_t end = buffered.find("\r\n\r\n");
            if (end != std::string::npos && end + 4 <= limits.max_head_bytes) {
                auto head = parse_head(std::string_view(buffered).substr(0, end + 4));
                buffered.erase(0, end + 4);
                if (!head) c.respond(400, "", "", true);
                return head;
            }
            if (end != std::string::npos || buffered.size() >= limits.max_head_bytes) {
                c.respond(431, "", "", true);
                return std::nullopt;
            }
            if (!wait_for_bytes(fd, is_stranger, !buffered.empty(), ms_left(until))) return std::nullopt;
            char buf[4096];
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            buffered.append(buf, static_cast<std::size_t>(got));
        }
    }

    // Answers one request; true when the connection may carry another one.
    bool serve_one(int fd, Connection& c, std::string& buffered, bool& shown, std::size_t& body_bytes,
                   Clock::time_point head_until) {
        auto head = read_head(fd, c, buffered, !shown, head_until);
        if (!head) return false;
        Request& request = head->request;
        const std::uint64_t length = head->length.value_or(0);
        if (!gate(request)) {
            // Its body, if any, is never read, so nothing can follow it.
            if (length > 0 || head->chunked) request.close = true;
            return handler(request, c) && !request.close;
        }
        if (!shown && !(shown = admit(fd))) {
            c.respond(503, "", "", true);
            return false;
        }
        // Only declared lengths: a chunked body could grow without end.
        if (head->chunked) {
            c.respond(411, "", "", true);
            return false;
        }
        if (length > limits.max_body_bytes) {
            if (limits.body_too_large_answer.empty()) {
                c.respond(413, "", "", true);
                return false;
            }
            c.respond(413, "Content-Type: application/json\r\n", limits.body_too_large_answer, true);
            // Closed with its body unread, the connection would be reset and
            // a browser still sending would see the reset, not the answer.
            drain_body(fd, buffered, length);
            return false;
        }
        if (length > 0) {
            body_bytes = static_cast<std::size_t>(length);
            const auto body_until = Clock::now() + std::chrono::milliseconds(limits.idle_wait_ms);
            if (!read_body(fd, buffered, request.body, static_cast<std::size_t>(length), body_until)) return false;
        }
        return handler(request, c) && !request.close;
    }

    void serve(int fd, bool& shown, Clock::time_point accepted) {
        Connection c(fd, limits.write_wait_ms);
        std::string buffered;
        for (bool first = true;; first = false) {
            // A kept-alive connection may idle between requests (a stranger's
            // no longer than a head may take); once a request has begun (or
            // on a new connection) its head must be whole within the
            // deadline, however slowly it trickles in.
            const int idle_ms = shown ? limits.idle_wait_ms : limits.head_wait_ms;
            if (buffered.empty() && !first && !wait_for_bytes(fd, !shown, false, idle_ms)) return;
            std::size_t body_bytes = 0;
            // The first head's time runs from the accept: waiting for its
            // first bytes was part of it.
            const auto head_until = (first ? accepted : Clock::now()) + head_time();
            const bool more = serve_one(fd, c, buffered, shown, body_bytes, head_until);
            // The body went with its request; the allocator gives the pages
            // back instead of keeping them (glibc keeps freed large blocks).
            if (body_bytes >= kGiveBackBytes) ::malloc_trim(0);
            if (!more) return;
        }
    }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::start(int port, const Limits& limits, Gate gate, Handler handler) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->gate = std::move(gate);
    impl->handler = std::move(handler);
    // Not blocking: the acceptor takes what is there and goes back to poll.
    impl->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->listener) return nullptr;
    int yes = 1;
    ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.get(), 128) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return nullptr;
    }
    impl->port = ntohs(addr.sin_port);
    int pipe_fds[2];
    // Not blocking: a nudge while the acceptor is busy is one byte of many.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    impl->wake_read = UniqueFd(pipe_fds[0]);
    impl->wake_write = UniqueFd(pipe_fds[1]);
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
    {
        std::lock_guard lk(impl_->m);
        if (impl_->stopping) return;
        impl_->stopping = true;
        for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->nudge();
}

Server::~Server() {
    stop();
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::unique_lock lk(impl_->m);
    impl_->idle.wait(lk, [&] { return impl_->open.empty(); });
}

int Server::port() const { return impl_->port; }

bool send_file(Connection& c, const Request& r, const std::string& path, const std::string& headers) {
    const bool head_only = r.method == "HEAD";
    // Opened without blocking, so a special file never holds the thread.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return c.respond(404, headers, "", r.close);
    // A recording still being written is served as long as it is now.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string h =
        headers + "Content-Type: " + std::string(channel::media_mime(path)) + "\r\nAccept-Ranges: bytes\r\n";
    std::uint64_t first = 0, length = size;
    int status = 200;
    if (auto range = r.header("range"); !range.empty()) {
        auto parsed = channel::parse_range(range, size);
        if (!parsed) return c.respond(416, h + "Content-Range: bytes */" + std::to_string(size) + "\r\n", "", r.close);
        status = 206;
        first = parsed->first;
        length = parsed->last - parsed->first + 1;
        h += "Content-Range: bytes " + std::to_string(parsed->first) + "-" + std::to_string(parsed->last) + "/" +
             std::to_string(size) + "\r\n";
    }
    if (!c.respond_head(status, h + "Content-Length: " + std::to_string(length) + "\r\n", r.close)) return false;
    if (head_only) return !r.close;
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkBytes)), '\0');
    std::uint64_t at = first, left = length;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        ssize_t got = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // Cut short or gone since the answer began: the promised length
        // cannot be kept, so the connection ends and the player sees why.
        if (got <= 0) return false;
        if (!c.write(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return false;
        at += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
    return !r.close;
}

}  // namespace cvt::app::http

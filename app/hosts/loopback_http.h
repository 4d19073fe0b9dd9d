#pragma once
// The HTTP/1.1 server under both loopback hosts (the page's `serve` host and
// the window's media host). Anything on the machine can open connections to
// a loopback port, so no client may hold what another one needs: every
// connection has a thread of its own (an open event stream or an idle
// connection never takes a worker a call is waiting for), a request head
// must arrive whole within a deadline, an idle connection is closed, and a
// body above the bound is refused from its declared length, before a byte of
// it is read.
//
// Strangers (clients without the host's secret) cannot crowd out the page:
// the secret is checked from the request head, so a stranger's body is never
// read; every refusal ends its connection; and connections that have not
// shown the secret share a small budget of their own, so that the slots of
// the page's kept-alive connections are never theirs. A new connection gets
// a thread only once its first bytes arrive: until then it costs a
// descriptor, so a flood of silent ones cannot delay the page's, and one
// whose whole first head shows the secret is served ahead of every stranger.
// Strangers give way oldest first, and only those that have stalled longer
// than a fresh connection may: a young connection (the page's, sending its
// head a moment after connecting on a busy machine) is never cut for
// another. A body read is given back to the system when its request ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvt::app::http {

struct Request {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::string path;                                          // the target before "?", not decoded
    std::string query;                                         // after "?", not decoded
    bool close = false;                                        // the connection ends after the answer
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that (lower-case) name, or empty.
    std::string header(std::string_view name) const;
    // A query parameter, percent-decoded; nothing when absent or malformed.
    std::optional<std::string> param(std::string_view name) const;
};

class Connection {
public:
    explicit Connection(int fd, int write_wait_ms) : fd_(fd), write_wait_ms_(write_wait_ms) {}
    // A whole answer: status line, `headers` (each ending in "\r\n"),
    // Content-Length and Connection, then the body (left out for HEAD). A
    // refusal (a 4xx other than 404 and 416) always ends the connection.
    bool respond(int status, const std::string& headers, std::string_view body, bool close, bool head_only = false);
    // The status line and `headers` as given (the caller states the length or
    // streams until the end), then Connection; the body follows by write().
    bool respond_head(int status, const std::string& headers, bool close);
    bool write(std::string_view bytes);

private:
    int fd_;
    int write_wait_ms_;
};

struct Limits {
    int head_wait_ms = 5'000;    // for a whole request head, from its first wait
    int idle_wait_ms = 30'000;   // between requests on a kept-alive connection
    int write_wait_ms = 30'000;  // for a reader to take the next bytes
    std::size_t max_head_bytes = 16 * 1024;
    std::size_t max_body_bytes = 0;  // 0: a request with a body is refused
    // Sent as the JSON body of the 413 that refuses a longer body, so that
    // the caller reads why; empty: a bare 413.
    std::string body_too_large_answer;
    int max_connections = 64;  // that have shown the secret
    // Connections in a thread that have not shown the secret (yet): past
    // this many the oldest that stalls gives way to one with bytes to read.
    int max_strangers = 16;
    // New connections whose head has not been taken up yet, held without a
    // thread: past this many the oldest gives way once it is no longer young.
    int max_waiting = 512;
    // How long a fresh connection may take to send (the rest of) its head
    // before it can be cut to make room.
    int young_ms = 1'000;
};

// Answers one request; true when the connection may carry another one.
using Handler = std::function<bool(const Request&, Connection&)>;
// Whether a request head (its body not read) carries the host's secret. A
// request without it reaches the handler with no body; when it declared one,
// its connection ends after the answer.
using Gate = std::function<bool(const Request&)>;

class Server {
public:
    // Listens on 127.0.0.1:port (0: a free port); nothing when no socket
    // can be had.
    static std::unique_ptr<Server> start(int port, const Limits& limits, Gate gate, Handler handler);
    ~Server();  // stop(), then waits for every connection's thread
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // Ends accepting and every open connection; from any thread, repeatable.
    void stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Answers a GET or HEAD for a local file with its content type: opened
// without blocking and checked to be a regular file (else 404), the whole
// file or one byte range (416 past the end, RFC 9110), an empty file at
// once with an empty body. `headers` go into every answer.
bool send_file(Connection& c, const Request& r, const std::string& path, const std::string& headers);

}  // namespace cvt::app::http

// The loopback host: the embedded page and the command channel over HTTP on
// 127.0.0.1. Anything on the machine can reach a loopback port, and any web
// page the user visits can make the browser send requests to it, so every
// request must name the loopback address in Host (against DNS rebinding),
// and everything but the page's own files (which hold no secret) needs the
// printed token and the page's own origin. The token never goes in a
// cookie: browsers send cookies to every port of 127.0.0.1, so any page
// served from another loopback port would get it.

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app.h"
#include "dispatcher.h"
#include "hosts/assets.h"
#include "hosts/channel.h"
#include "hosts/hosts.h"
#include "hosts/loopback_http.h"
#include "media_grants.h"
#include "json/value.h"
#include "json/writer.h"
#include "media/tools.h"
#include "platform/process.h"
#include "platform/random.h"

namespace cvt::app {

namespace {

constexpr std::string_view kServeCsp = "default-src 'self'; media-src 'self'; img-src 'self' data:";

// Events fan out to every open event stream.
class EventHub {
public:
    struct Sub {
        std::deque<std::string> queue;
    };
    std::shared_ptr<Sub> subscribe() {
        auto s = std::make_shared<Sub>();
        std::lock_guard lk(m_);
        subs_.push_back(s);
        return s;
    }
    void unsubscribe(const std::shared_ptr<Sub>& s) {
        std::lock_guard lk(m_);
        subs_.remove(s);
    }
    void publish(std::string_view event, const std::string& payload) {
        const std::string data = channel::event_envelope(event, payload);
        std::lock_guard lk(m_);
        for (auto& s : subs_) s->queue.push_back(data);
        cv_.notify_all();
    }
    // Waits up to `wait` for an event; empty when none came.
    std::optional<std::string> next(const std::shared_ptr<Sub>& s, std::chrono::milliseconds wait) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, wait, [&] { return closed_ || !s->queue.empty(); });
        if (s->queue.empty()) return std::nullopt;
        std::string d = std::move(s->queue.front());
        s->queue.pop_front();
        return d;
    }
    bool closed() {
        std::lock_guard lk(m_);
        return closed_;
    }
    void close() {
        std::lock_guard lk(m_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Sub>> subs_;
    bool closed_ = false;
};

// What every answer carries.
constexpr std::string_view kCommonHeaders =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";

bool forbid(http::Connection& c, const http::Request& r) {
    return c.respond(403, std::string(kCommonHeaders) + "Content-Type: text/plain; charset=utf-8\r\n",
                     "Acceso denegado\n", r.close);
}

bool not_found(http::Connection& c, const http::Request& r) {
    return c.respond(404, std::string(kCommonHeaders), "", r.close);
}

// The envelope with the grants the page does not know yet.
std::string with_media(std::string envelope, const MediaGrants& grants, std::optional<std::size_t> from) {
    if (!from) return envelope;
    auto fresh = grants.since(*from);
    if (fresh.empty()) return envelope;
    envelope.pop_back();  // the closing brace
    envelope += ",\"media\":[";
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (i) envelope += ",";
        envelope += "[";
        json::append_escaped(envelope, fresh[i].first);
        envelope += ",";
        json::append_escaped(envelope, fresh[i].second);
        envelope += "]";
    }
    envelope += "]}";
    return envelope;
}

// The page with the shell script loaded before anything of its own.
std::string with_bridge(std::string html) {
    constexpr std::string_view tag = "<script src=\"/__cvt/bridge.js\"></script>";
    auto head = html.find("<head>");
    if (head != std::string::npos) {
        html.insert(head + 6, tag);
    } else {
        html.insert(0, tag);
    }
    return html;
}

struct ServeOptions {
    int port = 0;
};

std::optional<ServeOptions> read_options(const std::vector<std::string>& args) {
    ServeOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            try {
                std::size_t used = 0;
                int p = std::stoi(args[i + 1], &used);
                if (used != args[i + 1].size() || p < 0 || p > 65535) return std::nullopt;
                o.port = p;
            } catch (const std::exception&) {
                return std::nullopt;
            }
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// Signals are taken by one thread so that stopping the server happens
// outside a signal handler.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// The largest project a save may send; nothing larger is read, and its
// sender is told why.
http::Limits serve_limits() {
    http::Limits limits;
    limits.max_body_bytes = channel::kMaxMessageBytes;
    limits.body_too_large_answer = channel::envelope(reject(channel::message_too_large_text()));
    limits.head_wait_ms = 5'000;
    limits.idle_wait_ms = 30'000;
    limits.max_connections = 1024;
    // The page's own connections (its calls, the event stream, a few media
    // reads) stay far below the cap; strangers and the page's file loads
    // share their own budget.
    limits.max_strangers = 32;
    return limits;
}

// One run of the host: the page's files, its calls, its event stream and
// the media it was granted.
class ServeHost {
public:
    ServeHost()
        : app_(std::make_unique<platform::ScriptedDialogs>(),
               [this](std::string_view event, const std::string& payload) { hub_.publish(event, payload); }) {}

    std::unique_ptr<http::Server> listen(int wanted_port) {
        auto server = http::Server::start(
            wanted_port, serve_limits(), [this](const http::Request& req) { return has_token(req); },
            [this](const http::Request& req, http::Connection& c) { return handle(req, c); });
        if (!server) return server;
        port_ = server->port();
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
        return server;
    }

    // The address the user opens: the only place the token is shown.
    std::string address() const { return origin_ + "/?token=" + token_; }

    // No stream waits for another event once the host is told to stop.
    void close_events() { hub_.close(); }

private:
    // The token, in a header from the page's scripts or in the URL where the
    // browser cannot set one (the event stream, media elements), and the
    // loopback Host; checked from the head, before a body is read.
    bool has_token(const http::Request& req) const {
        if (!names_this_host(req)) return false;
        return token_in_header(req) || token_in_url(req);
    }

    bool names_this_host(const http::Request& req) const {
        return req.header("host") == "127.0.0.1:" + std::to_string(port_);
    }
    bool token_in_header(const http::Request& req) const {
        const std::string given = req.header(channel::kTokenHeader);
        return !given.empty() && channel::same_secret(given, token_);
    }
    bool token_in_url(const http::Request& req) const {
        const auto in_url = req.param("token");
        return in_url && channel::same_secret(*in_url, token_);
    }

    bool handle(const http::Request& req, http::Connection& c) {
        if (!names_this_host(req)) return forbid(c, req);
        if (req.path.rfind("/__cvt/", 0) != 0 || req.path == "/__cvt/bridge.js") return serve_page_file(req, c);
        // Everything else needs the token: in a header from the page's
        // scripts, in the URL where the browser cannot set one (the event
        // stream, media elements).
        const bool by_header = token_in_header(req);
        if (!by_header && !token_in_url(req)) return forbid(c, req);
        if (!from_own_page(req)) return forbid(c, req);

        if (req.path == "/__cvt/call" && by_header) return answer_call(req, c);
        if (req.method != "GET" && req.method != "HEAD") return forbid(c, req);
        if (req.path == "/__cvt/events") return stream_events(req, c);
        constexpr std::string_view kMedia = "/__cvt/media/";
        if (req.path.rfind(kMedia, 0) == 0)
            return serve_media(req, c, std::string_view(req.path).substr(kMedia.size()));
        return not_found(c, req);
    }

    // A page of another site may still make the browser send requests
    // here; only the page's own scripts may call and listen.
    bool from_own_page(const http::Request& req) const {
        const std::string site = req.header("sec-fetch-site");
        const std::string o = req.header("origin");
        return (site.empty() || site == "same-origin") && (o == origin_ || (o.empty() && req.method != "POST"));
    }

    // The page's own files hold no secret and are public.
    static bool serve_page_file(const http::Request& req, http::Connection& c) {
        if (req.method != "GET" && req.method != "HEAD") return forbid(c, req);
        if (req.path == "/__cvt/bridge.js") {
            return c.respond(200, std::string(kCommonHeaders) + "Content-Type: text/javascript; charset=utf-8\r\n",
                             channel::bridge_script(channel::Transport::Serve, {}), req.close, req.method == "HEAD");
        }
        std::string path = req.path == "/" ? "/index.html" : req.path;
        const assets::Asset* a = assets::find(path);
        auto bytes = a ? assets::decompress(*a) : std::nullopt;
        if (!bytes) return not_found(c, req);
        if (path == "/index.html") *bytes = with_bridge(std::move(*bytes));
        return c.respond(200,
                         std::string(kCommonHeaders) + "Content-Security-Policy: " + std::string(kServeCsp) +
                             "\r\nContent-Type: " + std::string(a->mime) + "\r\n",
                         *bytes, req.close, req.method == "HEAD");
    }

    // Local media only by the id its grant was given: no path from the
    // address is ever opened.
    bool serve_media(const http::Request& req, http::Connection& c, std::string_view encoded_id) {
        auto id = channel::percent_decode(encoded_id);
        auto path = id ? app_.media_grants().path_of(*id) : std::nullopt;
        if (!path) return not_found(c, req);
        return http::send_file(c, req, *path, std::string(kCommonHeaders));
    }

    bool answer_call(const http::Request& req, http::Connection& c) {
        if (req.method != "POST" || req.header("content-type").rfind("application/json", 0) != 0) return forbid(c, req);
        // The token in the header let the body be read: a body that is no
        // message at all is the caller's fault, told like any other.
        auto parsed = json::parse(req.body);
        if (!parsed) {
            return c.respond(200, std::string(kCommonHeaders) + "Content-Type: application/json\r\n",
                             channel::envelope(reject(unreadable_arguments_text(parsed.error()))), req.close);
        }
        auto msg = channel::read_message(std::move(*parsed), token_);
        if (!msg) return forbid(c, req);
        const Answer answer = answer_message(*msg);
        return c.respond(200, std::string(kCommonHeaders) + "Content-Type: application/json\r\n",
                         with_media(channel::envelope(answer), app_.media_grants(), msg->media_from), req.close);
    }

    Answer answer_message(channel::Message& msg) {
        switch (msg.kind) {
            case channel::Message::Kind::Alert: app_.dialogs().message(msg.text); return ok_null();
            case channel::Message::Kind::Confirm:
                return std::string(app_.dialogs().confirm(msg.text) ? "true" : "false");
            case channel::Message::Kind::Close:  // a browser tab closes itself
                return ok_null();
            case channel::Message::Kind::Invoke: return run_command(msg);
        }
        return ok_null();
    }

    // The synchronous commands that run in order take one at a time, as on
    // the window's command thread; the others answer on their connection's
    // own thread while those run.
    Answer run_command(channel::Message& msg) {
        std::promise<Answer> done;
        auto fut = done.get_future();
        const CommandSpec* entry = find_command(msg.command);
        std::unique_lock<std::mutex> in_order;
        if (entry && runs_in_order(*entry)) in_order = std::unique_lock(command_thread_);
        bool taken = command_dispatcher(app_, msg.command, std::move(msg.args),
                                        [&done](Answer a) { done.set_value(std::move(a)); });
        return taken ? fut.get() : reject(not_found_text(msg.command));
    }

    // Holds its connection's own thread for as long as the page listens.
    bool stream_events(const http::Request&, http::Connection& c) {
        auto sub = hub_.subscribe();
        bool open = c.respond_head(200, std::string(kCommonHeaders) + "Content-Type: text/event-stream\r\n", true);
        while (open && !hub_.closed()) {
            auto data = hub_.next(sub, std::chrono::seconds(15));
            open = c.write(data ? "data: " + *data + "\n\n" : std::string(": \n\n"));
        }
        hub_.unsubscribe(sub);
        return false;
    }

    // The token is the host's one secret: the page proves with it that it
    // was opened from the printed address, and it is the calls' key too.
    const std::string token_ = platform::random_hex(24);
    EventHub hub_;
    App app_;
    const std::jthread encoder_recheck_ = media::recheck_encoder_in_background();
    std::mutex command_thread_;
    int port_ = 0;
    std::string origin_;
};

// Told to stop: the running children end first, so the calls waiting on
// them answer and their own guards remove their temporary files; a call
// that does not end within a few seconds is not waited for.
void stop_serving(ServeHost& host, std::unique_ptr<http::Server> server) {
    host.close_events();
    platform::end_all_children();
    server->stop();
    auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
    const bool clean = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    media::remove_private_temp_dir_now();
    if (!clean) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

}  // namespace

int run_serve(const std::vector<std::string>& args) {
    auto opts = read_options(args);
    if (!opts) {
        std::cerr << "uso: corvanta-clip serve [--port N]\n";
        return 2;
    }
    sigset_t stop_signals = block_stop_signals();
    ServeHost host;
    auto server = host.listen(opts->port);
    if (!server) {
        std::cerr << "no se pudo escuchar en 127.0.0.1" << (opts->port ? ":" + std::to_string(opts->port) : "") << "\n";
        return 1;
    }
    std::cout << host.address() << std::endl;

    int sig = 0;
    sigwait(&stop_signals, &sig);
    stop_serving(host, std::move(server));
    return 0;
}

}  // namespace cvt::app

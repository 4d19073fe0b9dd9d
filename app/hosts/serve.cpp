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

}  // namespace

int run_serve(const std::vector<std::string>& args) {
    auto opts = read_options(args);
    if (!opts) {
        std::cerr << "uso: corvanta-clip serve [--port N]\n";
        return 2;
    }
    // Signals are taken by one thread so that stopping the server happens
    // outside a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The token is the host's one secret: the page proves with it that it
    // was opened from the printed address, and it is the calls' key too.
    const std::string token = platform::random_hex(24);
    EventHub hub;
    App app(std::make_unique<platform::ScriptedDialogs>(),
            [&hub](std::string_view event, const std::string& payload) { hub.publish(event, payload); });
    const std::jthread encoder_recheck = media::recheck_encoder_in_background();
    // Synchronous commands run one at a time, as on the window's UI thread.
    std::mutex ui_thread;
    int port = 0;
    std::string origin;

    auto answer_call = [&](const http::Request& req, http::Connection& c) {
        if (req.method != "POST" || req.header("content-type").rfind("application/json", 0) != 0) return forbid(c, req);
        // The token in the header let the body be read: a body that is no
        // message at all is the caller's fault, told like any other.
        auto parsed = json::parse(req.body);
        if (!parsed) {
            return c.respond(200, std::string(kCommonHeaders) + "Content-Type: application/json\r\n",
                             channel::envelope(reject(unreadable_arguments_text(parsed.error()))), req.close);
        }
        auto msg = channel::read_message(*parsed, token);
        if (!msg) return forbid(c, req);
        Answer answer;
        switch (msg->kind) {
            case channel::Message::Kind::Alert:
                app.dialogs().message(msg->text);
                answer = ok_null();
                break;
            case channel::Message::Kind::Confirm:
                answer = std::string(app.dialogs().confirm(msg->text) ? "true" : "false");
                break;
            case channel::Message::Kind::Close:  // a browser tab closes itself
                answer = ok_null();
                break;
            case channel::Message::Kind::Invoke: {
                std::promise<Answer> done;
                auto fut = done.get_future();
                const CommandSpec* entry = find_command(msg->command);
                std::unique_lock<std::mutex> ui;
                if (entry && !entry->task) ui = std::unique_lock(ui_thread);
                bool taken = command_dispatcher(app, msg->command, std::move(msg->args),
                                                [&done](Answer a) { done.set_value(std::move(a)); });
                answer = taken ? fut.get() : reject(not_found_text(msg->command));
                break;
            }
        }
        return c.respond(200, std::string(kCommonHeaders) + "Content-Type: application/json\r\n",
                         with_media(channel::envelope(answer), app.media_grants(), msg->media_from), req.close);
    };

    // Holds its connection's own thread for as long as the page listens.
    auto stream_events = [&](const http::Request& req, http::Connection& c) {
        auto sub = hub.subscribe();
        bool open = c.respond_head(200, std::string(kCommonHeaders) + "Content-Type: text/event-stream\r\n", true);
        while (open && !hub.closed()) {
            auto data = hub.next(sub, std::chrono::seconds(15));
            open = c.write(data ? "data: " + *data + "\n\n" : std::string(": \n\n"));
        }
        hub.unsubscribe(sub);
        (void)req;
        return false;
    };

    // The token, in a header from the page's scripts or in the URL where the
    // browser cannot set one (the event stream, media elements), and the
    // loopback Host; checked from the head, before a body is read.
    auto has_token = [&](const http::Request& req) {
        if (req.header("host") != "127.0.0.1:" + std::to_string(port)) return false;
        const std::string given = req.header(channel::kTokenHeader);
        if (!given.empty() && channel::same_secret(given, token)) return true;
        const auto in_url = req.param("token");
        return in_url && channel::same_secret(*in_url, token);
    };

    auto handle = [&](const http::Request& req, http::Connection& c) -> bool {
        if (req.header("host") != "127.0.0.1:" + std::to_string(port)) return forbid(c, req);
        if (req.path.rfind("/__cvt/", 0) != 0 || req.path == "/__cvt/bridge.js") {
            // The page's own files hold no secret and are public.
            if (req.method != "GET" && req.method != "HEAD") return forbid(c, req);
            if (req.path == "/__cvt/bridge.js") {
                return c.respond(200, std::string(kCommonHeaders) + "Content-Type: text/javascript; charset=utf-8\r\n",
                                 channel::bridge_script(channel::Transport::Serve, {}), req.close,
                                 req.method == "HEAD");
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
        // Everything else needs the token: in a header from the page's
        // scripts, in the URL where the browser cannot set one (the event
        // stream, media elements).
        const std::string given = req.header(channel::kTokenHeader);
        const bool by_header = !given.empty() && channel::same_secret(given, token);
        const auto in_url = req.param("token");
        const bool by_url = in_url && channel::same_secret(*in_url, token);
        if (!by_header && !by_url) return forbid(c, req);
        // A page of another site may still make the browser send requests
        // here; only the page's own scripts may call and listen.
        const std::string site = req.header("sec-fetch-site");
        const std::string o = req.header("origin");
        const bool same =
            (site.empty() || site == "same-origin") && (o == origin || (o.empty() && req.method != "POST"));
        if (!same) return forbid(c, req);

        if (req.path == "/__cvt/call" && by_header) return answer_call(req, c);
        if (req.method != "GET" && req.method != "HEAD") return forbid(c, req);
        if (req.path == "/__cvt/events") return stream_events(req, c);
        // Local media only by the id its grant was given: no path from the
        // address is ever opened.
        constexpr std::string_view kMedia = "/__cvt/media/";
        if (req.path.rfind(kMedia, 0) == 0) {
            auto id = channel::percent_decode(std::string_view(req.path).substr(kMedia.size()));
            auto path = id ? app.media_grants().path_of(*id) : std::nullopt;
            if (!path) return not_found(c, req);
            return http::send_file(c, req, *path, std::string(kCommonHeaders));
        }
        return not_found(c, req);
    };

    // Every command's arguments fit in far less; nothing larger is read.
    http::Limits limits;
    limits.max_body_bytes = 8u << 20;
    limits.head_wait_ms = 5'000;
    limits.idle_wait_ms = 30'000;
    limits.max_connections = 1024;
    // The page's own connections (its calls, the event stream, a few media
    // reads) stay far below the cap; strangers and the page's file loads
    // share their own budget.
    limits.max_strangers = 32;
    auto server = http::Server::start(opts->port, limits, has_token, handle);
    if (!server) {
        std::cerr << "no se pudo escuchar en 127.0.0.1" << (opts->port ? ":" + std::to_string(opts->port) : "") << "\n";
        return 1;
    }
    port = server->port();
    origin = "http://127.0.0.1:" + std::to_string(port);
    std::cout << origin << "/?token=" << token << std::endl;

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Told to stop: the running children end first, so the calls waiting on
    // them answer and their own guards remove their temporary files; a call
    // that does not end within a few seconds is not waited for.
    hub.close();
    platform::end_all_children();
    server->stop();
    auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
    const bool clean = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    media::remove_private_temp_dir_now();
    if (!clean) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace cvt::app

// The loopback host: the embedded page and the command channel over HTTP on
// 127.0.0.1. Anything on the machine can reach a loopback port, and any web
// page the user visits can make the browser send requests to it, so every
// request must carry the printed token (in the URL once, then in a
// same-site cookie), name the loopback address in Host (against DNS
// rebinding), and calls must come from the page's own origin.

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

#include <httplib.h>

#include "app.h"
#include "dispatcher.h"
#include "hosts/assets.h"
#include "hosts/channel.h"
#include "hosts/hosts.h"
#include "json/writer.h"
#include "media/tools.h"
#include "platform/random.h"

namespace cvt::app {

namespace {

constexpr std::string_view kCookie = "cvt_token";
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
        std::string data = "{\"event\":";
        json::append_escaped(data, event);
        data += ",\"payload\":" + payload + "}";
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

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    std::string header = req.get_header_value("Cookie");
    std::string_view h = header;
    while (!h.empty()) {
        auto semi = h.find(';');
        std::string_view part = h.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
        if (semi == std::string_view::npos) break;
        h.remove_prefix(semi + 1);
    }
    return {};
}

std::string random_token() {
    std::uint8_t b[24];
    platform::random_bytes(b, sizeof b);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string t;
    for (auto c : b) {
        t.push_back(kHex[c >> 4]);
        t.push_back(kHex[c & 15]);
    }
    return t;
}

void forbid(httplib::Response& res) {
    res.status = 403;
    res.set_content("Acceso denegado\n", "text/plain; charset=utf-8");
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

    const std::string key = platform::make_invoke_key();
    const std::string token = random_token();
    EventHub hub;
    App app(std::make_unique<platform::ScriptedDialogs>(),
            [&hub](std::string_view event, const std::string& payload) { hub.publish(event, payload); });
    const std::jthread encoder_recheck = media::recheck_encoder_in_background();
    // Synchronous commands run one at a time, as on the window's UI thread.
    std::mutex ui_thread;

    httplib::Server svr;
    int port = 0;
    std::string origin;

    svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) {
            forbid(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        bool by_param = req.has_param("token") && channel::same_secret(req.get_param_value("token"), token);
        bool by_cookie = channel::same_secret(cookie_value(req, kCookie), token);
        if (!by_param && !by_cookie) {
            forbid(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A page of another site may still make the browser send requests
        // here; only the page's own scripts may call and listen.
        if (req.path.rfind("/__cvt/", 0) == 0 && req.path != "/__cvt/bridge.js") {
            std::string site = req.get_header_value("Sec-Fetch-Site");
            std::string o = req.get_header_value("Origin");
            bool same = (site.empty() || site == "same-origin") &&
                        (o == origin || (o.empty() && req.method == "GET"));
            if (!same) {
                forbid(res);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (by_param) {
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    svr.Get("/__cvt/bridge.js", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(channel::bridge_script(channel::Transport::Serve, key), "text/javascript; charset=utf-8");
    });

    svr.Post("/__cvt/call", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            forbid(res);
            return;
        }
        auto msg = channel::read_message(req.body, key);
        if (!msg) {
            forbid(res);
            return;
        }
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
        res.set_content(channel::envelope(answer), "application/json");
    });

    svr.Get("/__cvt/events", [&](const httplib::Request&, httplib::Response& res) {
        auto sub = hub.subscribe();
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, sub](std::size_t, httplib::DataSink& sink) {
                if (hub.closed()) return false;
                auto data = hub.next(sub, std::chrono::seconds(15));
                std::string chunk = data ? "data: " + *data + "\n\n" : std::string(": \n\n");
                return sink.write(chunk.data(), chunk.size());
            },
            [&hub, sub](bool) { hub.unsubscribe(sub); });
    });

    svr.Get(R"(/__cvt/asset(/.*))", [&](const httplib::Request& req, httplib::Response& res) {
        auto path = channel::percent_decode(req.matches[1].str());
        struct stat st{};
        if (!path || stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            return;
        }
        auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
        if (!*file) {
            res.status = 404;
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), std::string(channel::media_mime(*path)),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buf[65536];
                file->clear();
                file->seekg(static_cast<std::streamoff>(offset));
                while (length > 0) {
                    std::size_t want = std::min(length, sizeof buf);
                    file->read(buf, static_cast<std::streamsize>(want));
                    auto got = static_cast<std::size_t>(file->gcount());
                    if (got == 0 || !sink.write(buf, got)) return false;
                    length -= got;
                }
                return true;
            });
    });

    svr.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path == "/" ? "/index.html" : req.path;
        const assets::Asset* a = assets::find(path);
        auto bytes = a ? assets::decompress(*a) : std::nullopt;
        if (!bytes) {
            res.status = 404;
            return;
        }
        if (path == "/index.html") *bytes = with_bridge(std::move(*bytes));
        res.set_header("Content-Security-Policy", std::string(kServeCsp));
        res.set_content(std::move(*bytes), std::string(a->mime));
    });

    port = opts->port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", opts->port) ? opts->port : -1);
    if (port <= 0) {
        std::cerr << "no se pudo escuchar en 127.0.0.1" << (opts->port ? ":" + std::to_string(opts->port) : "")
                  << "\n";
        return 1;
    }
    origin = "http://127.0.0.1:" + std::to_string(port);
    std::cout << origin << "/?token=" << token << std::endl;

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        hub.close();
        svr.stop();
    });
    svr.listen_after_bind();
    hub.close();
    // Wake the signal thread if the server ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

}  // namespace cvt::app

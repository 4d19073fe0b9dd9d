#include "hosts/media_server.h"

#include "hosts/channel.h"
#include "hosts/loopback_http.h"
#include "media_grants.h"
#include "platform/random.h"

namespace cvt::app {

struct MediaServer::Impl {
    std::shared_ptr<const MediaGrants> grants;
    std::string page_origin;
    std::string secret = platform::random_hex(16);
    std::unique_ptr<http::Server> server;

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // The loopback Host and the secret at the start of the path, from the
    // request head.
    bool has_secret(const http::Request& r) const {
        const std::string prefix = "/" + secret + "/";
        return r.header("host") == host() && r.path.size() > prefix.size() &&
               channel::same_secret(std::string_view(r.path).substr(0, prefix.size()), prefix);
    }

    // Answers one request; false when the connection must end.
    bool answer(const http::Request& r, http::Connection& c) const {
        const std::string common =
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Access-Control-Allow-Origin: " +
            page_origin + "\r\n";
        if (r.header("host") != host()) return c.respond(403, common, "", r.close);
        if (r.method == "OPTIONS") {
            return c.respond(
                204, common + "Access-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Allow-Headers: Range\r\n", "",
                r.close);
        }
        if (r.method != "GET" && r.method != "HEAD") return c.respond(405, common, "", r.close);
        const std::string prefix = "/" + secret + "/";
        const std::string_view target = r.path;
        if (target.size() <= prefix.size() || !channel::same_secret(target.substr(0, prefix.size()), prefix)) {
            return c.respond(403, common, "", r.close);
        }
        auto path = channel::percent_decode(target.substr(prefix.size() - 1));
        if (!path) return c.respond(400, common, "", r.close);
        if (!grants->granted(*path)) return c.respond(404, common, "", r.close);
        return http::send_file(c, r, *path, common);
    }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MediaServer> MediaServer::start(std::shared_ptr<const MediaGrants> grants, std::string page_origin) {
    auto impl = std::make_unique<Impl>();
    impl->grants = std::move(grants);
    impl->page_origin = std::move(page_origin);
    // The player opens a few connections at a time and may pause long
    // between range reads; anything past this many is not the page.
    http::Limits limits;
    limits.head_wait_ms = 10'000;
    limits.idle_wait_ms = 60'000;
    limits.max_connections = 64;
    // Connections without the secret get a budget of their own, so they can
    // never take the player's slots.
    limits.max_strangers = 16;
    const Impl* raw = impl.get();
    impl->server = http::Server::start(
        0, limits, [raw](const http::Request& r) { return raw->has_secret(r); },
        [raw](const http::Request& r, http::Connection& c) { return raw->answer(r, c); });
    if (!impl->server) return nullptr;
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::~MediaServer() = default;

std::string MediaServer::origin() const { return "http://" + impl_->host(); }

std::string MediaServer::base_url() const { return origin() + "/" + impl_->secret; }

}  // namespace cvt::app

#pragma once
// Local media for the window's page over HTTP on 127.0.0.1. WebKitGTK's
// media player (GStreamer) only fetches http(s), blob and file addresses, so
// a video cannot come through the window's own custom scheme. Every address
// carries a per-run secret, and only files granted to the page are served:
// another local process, or a page that learns the port, reads nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cvt::app {

class MediaGrants;

class MediaServer {
public:
    // Listens on a free loopback port; nothing when no socket can be had.
    // `page_origin` is the only origin whose reads are shared with scripts
    // (the page draws video frames onto canvases).
    static std::unique_ptr<MediaServer> start(std::shared_ptr<const MediaGrants> grants, std::string page_origin);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:PORT": what the page's security policy allows.
    std::string origin() const;
    // origin() + "/SECRET": a file's address is this followed by its
    // percent-encoded absolute path.
    std::string base_url() const;

    struct Impl;

private:
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace cvt::app

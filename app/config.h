#pragma once
// Settings fixed when the editor is built.

#include <string>
#include <string_view>

#include "platform/folders.h"

namespace cvt::app::config {

inline constexpr std::string_view kProductName = "Corvanta Clip Editor";
inline constexpr std::string_view kPackageName = "corvanta-clip-editor";
inline constexpr std::string_view kVersion = "0.3.3";
inline constexpr std::string_view kDescription = "Editor de clips vertical local para Windows";
// Names the data folder; the platform layer owns it, which finds that folder.
inline constexpr std::string_view kIdentifier = platform::kAppIdentifier;

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Corvanta Clip Editor (beta)";
inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 640;

struct WindowSize {
    int width;
    int height;
    int min_width;
    int min_height;
};

// The window's first size and its minimum on a monitor whose work area (the
// screen less its panels) is `area_width` × `area_height`: the configured
// sizes where they fit, else the work area's, so that no part of the page
// opens off the screen (a laptop's 768 px are less than the first 860). A
// work area that is not known (0 or less) keeps the configured sizes.
constexpr WindowSize first_window_size(int area_width, int area_height) {
    WindowSize s{kWindowWidth, kWindowHeight, kWindowMinWidth, kWindowMinHeight};
    if (area_width > 0 && area_width < s.width) s.width = area_width;
    if (area_height > 0 && area_height < s.height) s.height = area_height;
    if (s.min_width > s.width) s.min_width = s.width;
    if (s.min_height > s.height) s.min_height = s.height;
    return s;
}

// The window's page policy; `media_origin` is the loopback host that serves
// the user's files to it: videos, pictures and the fonts of titles.
inline std::string content_security_policy(std::string_view media_origin) {
    const std::string m(media_origin);
    return "default-src 'self'; media-src 'self' " + m + "; img-src 'self' " + m + " data:; font-src 'self' " + m;
}

// Release manifest of the updater; CORVANTA_UPDATE_URL overrides it.
inline constexpr std::string_view kUpdateEndpoint = "https://files.corvanta.app/Bot%20Files/clip-editor/latest.json";
inline constexpr std::string_view kUpdateInstallMode = "passive";
// The updater's minisign public key: Base64 of the two-line key file.
// CORVANTA_UPDATE_PUBKEY overrides it.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0E1MEMwOUFFMzJCN0Y0MwpSV1JEZnl2am1zQlFlcHZrYTd4VVA4bTdURG84NX"
    "hJS3M3QTNaak1JODl1c2NtZmE2U0xGZFlJNgo=";
static_assert(kUpdatePublicKey.size() == 152);
// The manifest entry of this platform.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// Release channel reported by engine_status.
inline constexpr std::string_view kChannel = "beta";

// The change-log document; CORVANTA_CHANGELOG_URL overrides it.
inline constexpr std::string_view kChangelogUrl = "https://www.corvanta.app/corvanta/clip-editor/changelog.json";

// The maker's web service: scheme and host only, no trailing slash; request
// paths begin with "/". CORVANTA_PAVILO_URL overrides it.
inline constexpr std::string_view kPaviloBaseUrl = "https://pavilo.corvanta.app";

// Exit status of a start-up that could not build the application.
inline constexpr int kStartupFailureStatus = 101;

}  // namespace cvt::app::config

#pragma once
// Settings fixed when the editor is built.

#include <string_view>

namespace cvt::app::config {

inline constexpr std::string_view kProductName = "Corvanta Clip Editor";
inline constexpr std::string_view kPackageName = "corvanta-clip-editor";
inline constexpr std::string_view kVersion = "0.3.3";
inline constexpr std::string_view kDescription = "Editor de clips vertical local para Windows";
// Names the data folder (twitch.json, pavilo.json, vods/, clips/, models/).
inline constexpr std::string_view kIdentifier = "com.corvantastudio.corvantaclipedit";
static_assert(kIdentifier.size() == 35);

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Corvanta Clip Editor (beta)";
inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 640;

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; media-src 'self' asset: http://asset.localhost; "
    "img-src 'self' asset: http://asset.localhost data:";

// Release manifest of the updater; CORVANTA_UPDATE_URL overrides it.
inline constexpr std::string_view kUpdateEndpoint =
    "https://files.corvanta.app/Bot%20Files/clip-editor/latest.json";
inline constexpr std::string_view kUpdateInstallMode = "passive";

// Exit status of a start-up that could not build the application.
inline constexpr int kStartupFailureStatus = 101;

}  // namespace cvt::app::config

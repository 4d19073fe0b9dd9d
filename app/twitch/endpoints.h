#pragma once
// The streaming service's addresses and the editor's public client id. Each
// address may be replaced through the environment (a loopback test server).

#include <string>
#include <string_view>

namespace cvt::app::twitch {

// The public client id of the editor's registration with the service; it is
// no secret (the device-code login has none).
inline constexpr std::string_view kClientId = "q7x2k9m4v1c8z5n3b6p0w2r7t4y9hd";
static_assert(kClientId.size() == 30);

// CORVANTA_TWITCH_ID_URL replaces it.
inline constexpr std::string_view kIdentityUrl = "https://id.twitch.tv";
// The Helix base: the API address followed by "/helix/". CORVANTA_TWITCH_HELIX_URL replaces it.
inline constexpr std::string_view kHelixBase = "https://api.twitch.tv/helix/";
// Opened when the device reply names no usable page of its own.
inline constexpr std::string_view kActivationPage = "https://www.twitch.tv/activate";

std::string identity_url();
std::string helix_base();

}  // namespace cvt::app::twitch

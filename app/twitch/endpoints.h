#pragma once
// The streaming service's addresses and the editor's public client id. Each
// address may be replaced through the environment (a loopback test server).

#include <optional>
#include <string>
#include <string_view>

#include "net/address.h"

namespace cvt::app::twitch {

// The public client id of the editor's registration with the service; it is
// no secret (the device-code login has none). Set when configuring the
// build (the cache variable CVT_TWITCH_CLIENT_ID), which checks its form.
std::string_view client_id();

// CORVANTA_TWITCH_ID_URL replaces it.
inline constexpr std::string_view kIdentityUrl = "https://id.twitch.tv";
// The Helix base: the API address followed by "/helix/". CORVANTA_TWITCH_HELIX_URL replaces it.
inline constexpr std::string_view kHelixBase = "https://api.twitch.tv/helix/";
// The service's web pages. CORVANTA_TWITCH_WEB_URL replaces it.
inline constexpr std::string_view kWebUrl = "https://www.twitch.tv";

std::string identity_url();
std::string helix_base();
std::string web_url();
// Opened when the device reply names no trusted page of its own.
std::string activation_page();

// Scheme and host of the web pages and of the identity endpoint.
cvt::net::Origin web_origin();
cvt::net::Origin identity_origin();
// The one origin on which a clip's media may come over plain http: the
// Helix override's, when that is http on a loopback host (a test server).
// Nothing in every other case.
std::optional<cvt::net::Origin> plain_http_media_origin();

}  // namespace cvt::app::twitch

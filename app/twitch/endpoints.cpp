/*
 * Answers with the service's addresses, letting an environment variable take the place of each
 * built-in one. The addresses are worked out afresh at each call, and the two origins are parsed
 * from the same strings, so they follow an override too.
 */
#include "twitch/endpoints.h"

#include <cstdlib>

#include "platform/environment.h"

namespace cvt::app::twitch {

namespace {

#ifndef CVT_TWITCH_CLIENT_ID
#error "CVT_TWITCH_CLIENT_ID comes from the build (the CMake cache variable of that name)"
#endif
constexpr std::string_view kClientId = CVT_TWITCH_CLIENT_ID;
// An id of any other length stops the build here.
static_assert(kClientId.size() == 30);

using platform::env_or;

// An override that does not parse yields the built-in address's origin; the empty Origin remains
// only if that fails as well.
cvt::net::Origin origin_or(const std::string& url, std::string_view fallback) {
    if (auto o = cvt::net::origin_of(url)) return *o;
    return cvt::net::origin_of(fallback).value_or(cvt::net::Origin{});
}

}  // namespace

std::string_view client_id() { return kClientId; }

std::string identity_url() { return env_or("CORVANTA_TWITCH_ID_URL", kIdentityUrl); }
std::string helix_base() { return env_or("CORVANTA_TWITCH_HELIX_URL", kHelixBase); }
std::string web_url() { return env_or("CORVANTA_TWITCH_WEB_URL", kWebUrl); }
std::string activation_page() { return web_url() + "/activate"; }

cvt::net::Origin web_origin() { return origin_or(web_url(), kWebUrl); }
cvt::net::Origin identity_origin() { return origin_or(identity_url(), kIdentityUrl); }

std::optional<cvt::net::Origin> plain_http_media_origin() {
    // Reads the variable itself, so the built-in address never opens the exception.
    const auto v = platform::env_value("CORVANTA_TWITCH_HELIX_URL");
    if (!v) return std::nullopt;
    auto o = cvt::net::origin_of(*v);
    if (!o || o->scheme != "http" || !cvt::net::is_loopback_host(o->host)) return std::nullopt;
    return o;
}

}  // namespace cvt::app::twitch

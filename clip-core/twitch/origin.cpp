/*
 * Decides whether an address may be handed on by comparing its origin with known ones; an address
 * that net::origin_of cannot read is refused.
 */
#include "twitch/origin.h"

namespace cvt::twitch {

namespace {

std::string_view without_www(std::string_view host) { return host.starts_with("www.") ? host.substr(4) : host; }

}  // namespace

bool is_trusted_login_page(std::string_view url, const net::Origin& web, const net::Origin& identity) {
    const auto o = net::origin_of(url);
    if (!o) return false;
    if (o->scheme == web.scheme && without_www(o->host) == without_www(web.host)) return true;
    return *o == identity;
}

bool is_safe_download_url(std::string_view url, const std::optional<net::Origin>& plain_http) {
    const auto o = net::origin_of(url);
    if (!o) return false;
    if (o->scheme == "https") return true;
    // Without plain_http, no http address passes.
    return plain_http && o->scheme == "http" && *o == *plain_http;
}

}  // namespace cvt::twitch

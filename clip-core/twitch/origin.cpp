#include "twitch/origin.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "text/ascii.h"

namespace cvt::twitch {

namespace {

using text::ascii_lower;

std::string_view without_www(std::string_view host) { return host.starts_with("www.") ? host.substr(4) : host; }

}  // namespace

namespace {

// An address's origin and the port as written (empty when none is).
struct Authority {
    Origin origin;
    std::string_view port;
};

std::optional<Authority> authority_of(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, sep);
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        for (char c : port)
            if (c < '0' || c > '9') return std::nullopt;
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    return Authority{Origin{ascii_lower(scheme), ascii_lower(host)}, port};
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
    auto a = authority_of(url);
    if (!a) return std::nullopt;
    return std::move(a->origin);
}

std::optional<Place> place_of(std::string_view url) {
    auto a = authority_of(url);
    if (!a) return std::nullopt;
    unsigned port = 0;
    if (a->port.empty()) {
        if (a->origin.scheme == "http") port = 80;
        else if (a->origin.scheme == "https") port = 443;
    } else if (auto [end, ec] = std::from_chars(a->port.data(), a->port.data() + a->port.size(), port);
               ec != std::errc() || end != a->port.data() + a->port.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return Place{std::move(a->origin), port};
}

bool is_trusted_login_page(std::string_view url, const Origin& web, const Origin& identity) {
    const auto o = origin_of(url);
    if (!o) return false;
    if (o->scheme == web.scheme && without_www(o->host) == without_www(web.host)) return true;
    return *o == identity;
}

bool is_safe_download_url(std::string_view url, const std::optional<Origin>& plain_http) {
    const auto o = origin_of(url);
    if (!o) return false;
    if (o->scheme == "https") return true;
    return plain_http && o->scheme == "http" && *o == *plain_http;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8: four dotted decimal parts of 0 to 255, the first 127.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string_view part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3) return false;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace cvt::twitch

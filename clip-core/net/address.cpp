/*
 * Splits an absolute address into scheme, host, port and remainder, and gives up on the whole
 * address at the first part it refuses. origin_of and place_of run that same reading and move out
 * only what they return, so the three cannot disagree about an address. is_loopback_host takes a
 * bare host and compares it as written, so it expects one lower-cased and without brackets, as
 * read_address leaves it.
 */
#include "net/address.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "text/ascii.h"

namespace cvt::net {

std::optional<Address> read_address(std::string_view url) {
    // Read as unsigned char, bytes from 0x80 up are not negative and so pass the test for control
    // bytes.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, sep);
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    const std::string_view after = url.substr(sep + 3);
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    Address out;
    // A view into the caller's url, usable only while those characters live; the origin holds
    // strings of its own.
    out.rest = after.substr(authority.size());
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view tail = host.substr(close + 1);
        if (!tail.empty() && !tail.starts_with(":")) return std::nullopt;
        if (!tail.empty()) port = tail.substr(1);
        host = host.substr(1, close - 1);
        out.bracketed = true;
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        // The first colon splits, so an IPv6 host without brackets is refused: "::1" leaves an
        // empty host, "fe80::1" the port ":1".
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    out.place.origin = Origin{text::ascii_lower(scheme), text::ascii_lower(host)};
    if (port && !port->empty()) {
        unsigned n = 0;
        const char* end = port->data() + port->size();
        if (!std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        // A number too large for unsigned sets ec, so it is refused instead of wrapping into
        // range.
        if (auto [at, ec] = std::from_chars(port->data(), end, n);
            ec != std::errc() || at != end || n == 0 || n > 65535)
            return std::nullopt;
        out.place.port = n;
        out.port_written = true;
    } else if (out.place.origin.scheme == "http") {
        out.place.port = 80;
    } else if (out.place.origin.scheme == "https") {
        out.place.port = 443;
    }
    return out;
}

std::optional<Origin> origin_of(std::string_view url) {
    auto a = read_address(url);
    if (!a) return std::nullopt;
    return std::move(a->place.origin);
}

std::optional<Place> place_of(std::string_view url) {
    auto a = read_address(url);
    if (!a) return std::nullopt;
    return std::move(a->place);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8: four dotted decimal parts of 0 to 255, the first 127.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    // The bound includes size() so that a trailing dot yields an empty last part and is refused;
    // "127.1" ends with two parts and fails the count.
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

}  // namespace cvt::net

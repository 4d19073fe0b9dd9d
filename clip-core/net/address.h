#pragma once
// The one reader of an absolute address's scheme, host and port, for every
// rule that decides where the editor may send a request or a user: the
// service's pages and media, a playlist's segments, the Pavilo service.
// Read once, each rule then judges the same parts.

#include <optional>
#include <string>
#include <string_view>

namespace cvt::net {

// Scheme and host, both lower-cased (a bracketed IPv6 host without its
// brackets).
struct Origin {
    std::string scheme;
    std::string host;
    bool operator==(const Origin&) const = default;
};

// The origin with its port as a number.
struct Place {
    Origin origin;
    unsigned port = 0;
    bool operator==(const Place&) const = default;
};

// An address read up to its path. Nothing for an address without
// "scheme://" (a scheme of letters), with user information, an empty host,
// an unclosed bracket or anything but a port after it, a port that is no
// port (not all digits, 0, above 65535), or a blank, control byte or
// backslash anywhere: a browser and curl would each read such an address
// their own way. A port left empty ("h:") is the scheme's own, as one not
// written (RFC 3986, and curl reads it so).
struct Address {
    Place place;                // port: the written one, else 80 for http, 443 for https, 0 for another scheme
    bool port_written = false;  // digits follow the colon
    bool bracketed = false;     // the host was written in brackets
    std::string_view rest;      // what follows the authority: path, query and fragment ("" for none)
};
std::optional<Address> read_address(std::string_view url);

// The same reading, with only what a rule asks of it.
std::optional<Origin> origin_of(std::string_view url);
std::optional<Place> place_of(std::string_view url);

// True for 127.0.0.0/8 in dotted decimal, localhost and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace cvt::net

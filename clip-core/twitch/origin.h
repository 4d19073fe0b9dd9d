#pragma once
// Which addresses from the service's replies may be handed on: to the
// browser (the login page) or to curl (a clip's media). The service names
// them, so each is checked against the addresses the editor already trusts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::twitch {

// Scheme and host of an absolute address, both lower-cased; the port is
// dropped. Nothing for an address without "scheme://", with user
// information, an empty host, or a blank, control byte or backslash
// anywhere (a browser and curl would each read such an address their own way).
struct Origin {
    std::string scheme;
    std::string host;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view url);

// The same origin with its port as a number: the one written, else the
// scheme's own (80 for http, 443 for https, 0 for another), so that "h:80"
// and "h" are one place. Nothing where origin_of gives nothing, or for a
// port that is no port (0, above 65535, not all digits).
struct Place {
    Origin origin;
    unsigned port = 0;
    bool operator==(const Place&) const = default;
};
std::optional<Place> place_of(std::string_view url);

// The login page named by the device reply may be opened when its origin is
// the web pages' (the host bare or behind "www.") or the identity endpoint's.
bool is_trusted_login_page(std::string_view url, const Origin& web, const Origin& identity);

// A clip's media address may go to curl when it is https, or http on the
// one loopback origin a test serves (`plain_http`).
bool is_safe_download_url(std::string_view url, const std::optional<Origin>& plain_http);

// True for 127.0.0.0/8 in dotted decimal, localhost and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace cvt::twitch

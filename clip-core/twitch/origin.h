#pragma once
// Which addresses from the service's replies may be handed on: to the
// browser (the login page) or to curl (a clip's media). The service names
// them, so each is checked against the addresses the editor already trusts,
// as the one address reader (`net::read_address`) reads them.

#include <optional>
#include <string_view>

#include "net/address.h"

namespace cvt::twitch {

// The login page named by the device reply may be opened when its origin is
// the web pages' (the host bare or behind "www.") or the identity endpoint's.
bool is_trusted_login_page(std::string_view url, const net::Origin& web, const net::Origin& identity);

// A clip's media address may go to curl when it is https, or http on the
// one loopback origin a test serves (`plain_http`).
bool is_safe_download_url(std::string_view url, const std::optional<net::Origin>& plain_http);

}  // namespace cvt::twitch

#pragma once
// The one authenticated request to the service's Helix API.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/value.h"
#include "twitch/session.h"

namespace cvt::app::twitch {

// The Helix base followed by the path, unchanged.
std::string helix_url(std::string_view path);

// GET of the full address with the editor's client id and the session's
// access token. The headers (the token among them) reach curl on its
// standard input, never on its command line. Answers the parsed reply of a
// 200, else the user's sentence.
tl::expected<json::Value, std::string> helix_get(const std::string& url, const cvt::twitch::TwitchCredentials& session);

}  // namespace cvt::app::twitch

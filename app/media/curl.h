#pragma once
// HTTP requests that need the status and the body, through the curl program.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace cvt::app::media {

struct CurlAnswer {
    std::uint16_t status = 0;
    std::string body;  // UTF-8, invalid sequences replaced
};

// The caller's curl arguments (method, headers, data, URL, limits) in order.
// Only the fixed options and the URL go on curl's command line, which every
// local user can read; headers, data and every other option reach curl as a
// config on its standard input. Every HTTP status is an answer; a transfer
// that curl reports as failed (connection refused, reply cut short, …) is
// "No se pudo hablar con Twitch: {}" with curl's message.
tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args);

// The curl config text for the caller's arguments, and the URLs left for the
// command line. Exposed for tests.
struct CurlCommand {
    std::string config;
    std::vector<std::string> urls;
};
tl::expected<CurlCommand, std::string> curl_config_for(const std::vector<std::string>& args);

}  // namespace cvt::app::media

#pragma once
// HTTP requests that need the status and the body, through the curl program.

#include <cstdint>
#include <string>
#include <string_view>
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

struct CurlRequestOptions {
    // Starts the text of a request that got no reply; it names the service.
    std::string_view unreachable = "No se pudo hablar con Twitch: ";
    // The URLs go on standard input too (an address that carries a secret,
    // or one that its caller does not control).
    bool urls_on_stdin = false;
};
tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args,
                                                   const CurlRequestOptions& options);

// The curl config text for the caller's arguments, and the URLs left for the
// command line. Exposed for tests.
struct CurlCommand {
    std::string config;
    std::vector<std::string> urls;
};
// With urls_on_stdin the URLs are config lines as well and `urls` stays empty.
tl::expected<CurlCommand, std::string> curl_config_for(const std::vector<std::string>& args,
                                                       bool urls_on_stdin = false);

}  // namespace cvt::app::media

#pragma once
// Requests to the maker's web service through the curl layer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "media/curl.h"

namespace cvt::app::pavilo {

// The built-in address, or CORVANTA_PAVILO_URL when it is set and not empty.
std::string base_url();

// How a request to the service reads when no reply arrived.
inline constexpr std::string_view kUnreachable = "No se pudo hablar con el Pavilo: ";

// curl_request for the service: every argument, the address included,
// reaches curl on its standard input, never on its command line.
tl::expected<media::CurlAnswer, std::string> service_request(const std::vector<std::string>& args);

// One JSON request to base_url() + path (a path that begins with "/").
// Every HTTP status is an answer; the failure texts are curl_request's.
tl::expected<media::CurlAnswer, std::string> json_request(std::string_view method, std::string_view path,
                                                          const std::vector<std::string>& headers,
                                                          const std::optional<std::string>& body);

}  // namespace cvt::app::pavilo

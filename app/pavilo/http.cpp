/*
 * Sends requests to the service through the curl layer, with JSON calls built on the service's
 * base address and passed on to the general request.
 */
#include "pavilo/http.h"

#include <cstdlib>

#include "config.h"
#include "pavilo/service.h"
#include "platform/environment.h"

namespace cvt::app::pavilo {

std::string base_url() { return platform::env_or("CORVANTA_PAVILO_URL", app::config::kPaviloBaseUrl); }

tl::expected<media::CurlAnswer, std::string> service_request(const std::vector<std::string>& args) {
    return media::curl_request(args, media::CurlRequestOptions{kUnreachable, true});
}

tl::expected<media::CurlAnswer, std::string> json_request(std::string_view method, std::string_view path,
                                                          const std::vector<std::string>& headers,
                                                          const std::optional<std::string>& body) {
    // The two parts are joined as they stand, with no slash added, and the address is looked up
    // anew for each request.
    return service_request(cvt::pavilo::json_request_args(method, base_url() + std::string(path), headers, body));
}

}  // namespace cvt::app::pavilo

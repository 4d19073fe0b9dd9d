#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvt::app::shell {

struct CurlStatus {
    std::uint16_t code = 0;
    std::string body;
};

// Splits curl's output, written with "--write-out \n%{http_code}", into the
// body and the status after its last line feed. Nothing when there is no line
// feed or the status is not a number from 1 to 65535 (curl writes 000 when no
// answer came).
std::optional<CurlStatus> curl_status(std::string_view out);

}  // namespace cvt::app::shell

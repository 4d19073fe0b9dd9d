#include "shell/changelog.h"

#include <charconv>

namespace cvt::app::shell {

std::optional<CurlStatus> curl_status(std::string_view out) {
    auto nl = out.rfind('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view code = out.substr(nl + 1);
    while (!code.empty() && (code.front() == ' ' || code.front() == '\t' || code.front() == '\r'))
        code.remove_prefix(1);
    while (!code.empty() && (code.back() == ' ' || code.back() == '\t' || code.back() == '\r' || code.back() == '\n')) {
        code.remove_suffix(1);
    }
    if (!code.empty() && code.front() == '+') code.remove_prefix(1);
    std::uint16_t n = 0;
    auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
    if (code.empty() || ec != std::errc() || p != code.data() + code.size() || n == 0) return std::nullopt;
    return CurlStatus{n, std::string(out.substr(0, nl))};
}

}  // namespace cvt::app::shell

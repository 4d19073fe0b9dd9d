#include "platform/browser.h"

#include <thread>

#include "platform/process.h"

namespace cvt::platform {

tl::expected<void, std::string> open_in_browser(const std::string& url) {
    // One argument, never a shell string; callers hand over http(s) addresses
    // only, so the address can never be read as an option or a local file.
    auto child = Child::spawn("xdg-open", {url}, SpawnOptions{false, false, false, {}});
    if (!child) return tl::unexpected(child.error());
    // Not waited for by the caller, but reaped: nothing else here reaps orphans.
    std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
    return {};
}

}  // namespace cvt::platform

#pragma once
// Hands a web address to the desktop's browser.

#include <chrono>
#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

// How long xdg-open may take to hand the address over. Without a desktop
// session it may run the browser itself and wait for it: at the bound only
// xdg-open is ended, never the browser it started, which is the user's now.
inline constexpr auto kBrowserOpenerBound = std::chrono::seconds(30);

// Starts xdg-open with the address as its one argument and returns without
// waiting; a thread of its own reaps the child. The error is the system's
// text when the program cannot be started.
tl::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace cvt::platform

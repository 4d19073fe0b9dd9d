#pragma once
// Hands a web address to the desktop's browser.

#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

// Starts xdg-open with the address as its one argument and returns without
// waiting; a thread of its own reaps the child. The error is the system's
// text when the program cannot be started.
tl::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace cvt::platform

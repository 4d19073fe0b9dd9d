#pragma once
#include <string>
#include <vector>

namespace cvt::app {

// `corvanta-clip invoke COMMAND [JSON]`: one command through the dispatcher.
int run_invoke(const std::vector<std::string>& args);
// `corvanta-clip serve [--port N]`: the page and the channel over HTTP on
// 127.0.0.1 only, guarded by a token printed in the URL.
int run_serve(const std::vector<std::string>& args);
// The desktop window (no arguments, or a file to open). The window and its
// toolkit live in a module of their own, loaded only here, so that `invoke`
// and `serve` start without the toolkit's libraries.
int run_window(const std::vector<std::string>& args);
// The window itself, in that module (the test's window probe links it whole).
int run_desktop_window(const std::vector<std::string>& args);
// What the window prints, before the reason, when it cannot start.
inline constexpr const char* kWindowStartFailed = "no se pudo arrancar la aplicación: ";

}  // namespace cvt::app

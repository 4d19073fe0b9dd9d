#pragma once
#include <string>
#include <vector>

namespace cvt::app {

// `corvanta-clip invoke COMMAND [JSON]`: one command through the dispatcher.
int run_invoke(const std::vector<std::string>& args);
// `corvanta-clip serve [--port N]`: the page and the channel over HTTP on
// 127.0.0.1 only, guarded by a token printed in the URL.
int run_serve(const std::vector<std::string>& args);
// The desktop window (no arguments, or a file to open).
int run_window(const std::vector<std::string>& args);

}  // namespace cvt::app

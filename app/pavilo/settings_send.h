#pragma once
// The secret-based delivery: the whole clip, in Base64 inside one JSON
// request, to the address the user entered.

#include <string>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::pavilo {

// The delivered file's address when the reply names one, else "enviado".
// A file above the 10 MiB limit is refused before it is read.
tl::expected<std::string, std::string> send_file_to_pavilo(const App& app, const std::string& path);

}  // namespace cvt::app::pavilo

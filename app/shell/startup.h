#pragma once
#include <optional>
#include <string>
#include <vector>

namespace cvt::app::shell {

// The first argument that does not begin with "-" and names an existing
// file (links followed, folders passed over), exactly as it was given.
std::optional<std::string> startup_clip_of(const std::vector<std::string>& args);

}  // namespace cvt::app::shell

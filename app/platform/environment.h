#pragma once
// The environment variables that point the editor at stand-in services and
// shorter bounds in tests. An empty value counts as unset, so that
// `NAME= corvanta-clip` keeps the built-in value.

#include <optional>
#include <string>
#include <string_view>

namespace cvt::platform {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> env_value(const char* name);

// The variable's value, else the fallback.
std::string env_or(const char* name, std::string_view fallback);

}  // namespace cvt::platform

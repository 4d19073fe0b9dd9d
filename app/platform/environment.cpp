/*
 * Looks variables up in one place and returns copies, since a later change to the environment may
 * invalidate getenv's pointer.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace cvt::platform {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string env_or(const char* name, std::string_view fallback) {
    return env_value(name).value_or(std::string(fallback));
}

}  // namespace cvt::platform

/*
 * Asks stat about each candidate in turn, so a path that is missing falls through to the next
 * argument.
 */
#include "shell/startup.h"

#include <sys/stat.h>

namespace cvt::app::shell {

std::optional<std::string> startup_clip_of(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.empty() || a[0] == '-') continue;
        struct stat st {};
        if (stat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return a;
    }
    return std::nullopt;
}

}  // namespace cvt::app::shell

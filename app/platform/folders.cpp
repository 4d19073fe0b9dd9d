#include "platform/folders.h"

#include <unistd.h>

#include <cstdlib>

#include "config.h"

namespace cvt::platform {

tl::expected<std::filesystem::path, std::string> app_data_dir() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".local" / "share";
    } else {
        return tl::unexpected(std::string("unknown path"));
    }
    return base / std::string(app::config::kIdentifier);
}

tl::expected<std::filesystem::path, std::string> app_cache_dir() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".cache";
    } else {
        return tl::unexpected(std::string("unknown path"));
    }
    return base / std::string(app::config::kIdentifier);
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !p.has_parent_path()) return std::nullopt;
    return p.parent_path();
}

}  // namespace cvt::platform

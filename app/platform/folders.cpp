#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
    return base / std::string(kAppIdentifier);
}

tl::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return tl::unexpected(ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    const int err = errno;
    if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
    return tl::unexpected(std::error_code(err, std::generic_category()));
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
    return base / std::string(kAppIdentifier);
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !p.has_parent_path()) return std::nullopt;
    return p.parent_path();
}

}  // namespace cvt::platform

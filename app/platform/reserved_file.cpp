#include "platform/reserved_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cvt::platform {

namespace {

void fsync_path(const std::filesystem::path& p, int flags) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

tl::expected<void, std::string> ReservedFile::reserve(const NameFn& name, mode_t mode) {
    remove();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p = name(attempt);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return tl::unexpected(p.string() + ": " + std::strerror(errno));
        (void)::fchmod(fd, mode);
        ::close(fd);
        path_ = std::move(p);
        return {};
    }
    return tl::unexpected(name(0).string() + ": " + std::strerror(EEXIST));
}

void ReservedFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

tl::expected<void, std::string> ReservedFile::replace(const std::filesystem::path& target) {
    fsync_path(path_, 0);
    if (::rename(path_.c_str(), target.c_str()) != 0) return tl::unexpected(std::string(std::strerror(errno)));
    path_.clear();
    const auto folder = target.parent_path();
    fsync_path(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
    return {};
}

}  // namespace cvt::platform

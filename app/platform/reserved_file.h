#pragma once
// A file of our own beside a target, for safe replacement: created
// exclusively under the first free name (an existing file is never taken
// over or removed), removed when dropped unless it was moved over the
// target, which happens in one rename after a flush to disk.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

class ReservedFile {
public:
    using NameFn = std::function<std::filesystem::path(unsigned attempt)>;

    ReservedFile() = default;
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile() { remove(); }

    // Tries name(0), name(1), ... up to 100 names. The error is
    // "<first name>: <system error>".
    tl::expected<void, std::string> reserve(const NameFn& name, mode_t mode);

    const std::filesystem::path& path() const { return path_; }
    void remove();
    // fsync, rename over the target, fsync of the folder. On failure the file
    // stays reserved (and is removed when dropped); the target is untouched.
    tl::expected<void, std::string> replace(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
};

}  // namespace cvt::platform

#pragma once
// What says a file is still the one seen before: its size and modification
// time. Caches keyed by a path check it before they answer.

#include <cstdint>
#include <optional>
#include <string>

namespace cvt::platform {

struct FileStamp {
    std::uint64_t size_bytes = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// None when the path names no regular file (links followed).
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace cvt::platform

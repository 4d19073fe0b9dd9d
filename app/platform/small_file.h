#pragma once
// The one reader of the small files we read back whole: records we wrote
// ourselves (settings, sessions, caches, the recordings' catalogue), what a
// tool wrote for us (yt-dlp's info JSON, an assistant's answer) and the
// tests' dialog script. Each is far smaller than its bound; a larger file
// planted in its place, or something that is not a regular file, is refused
// before a byte of it is read, so it costs neither memory nor time.

#include <cstddef>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

// Far above any file of ours, far below what would strain memory.
inline constexpr std::size_t kSmallFileBytes = 16u << 20;

struct SmallFileError {
    enum class Kind { absent, not_regular, too_large, unreadable } kind = Kind::unreadable;
    int code = 0;  // the system's error number, when it gave one
    // The system's description ("File too large" past the bound), or "not
    // a regular file".
    std::string message() const;
};

// The whole file, at most max_bytes of it: one that holds more (or grows
// past the bound while read) is too_large. Opened without blocking, so a
// FIFO at the name never holds the reader.
tl::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes = kSmallFileBytes);

}  // namespace cvt::platform

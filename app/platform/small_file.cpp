/*
 * Opening, checking and reading all go through one descriptor, so the file that was measured is
 * the one read even if its name is replaced meanwhile.
 */
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/unique_fd.h"
#include "platform/read_some.h"

namespace cvt::platform {

std::string SmallFileError::message() const {
    if (kind == Kind::not_regular) return "not a regular file";
    return std::strerror(code);
}

tl::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    using Kind = SmallFileError::Kind;
    auto fail = [](Kind kind, int code = 0) { return tl::unexpected(SmallFileError{kind, code}); };
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // A parent in the path that is not a folder (ENOTDIR) also counts as absent.
    if (!fd) return fail(errno == ENOENT || errno == ENOTDIR ? Kind::absent : Kind::unreadable, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(Kind::unreadable, errno);
    if (!S_ISREG(st.st_mode)) return fail(Kind::not_regular, S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    // Checked before the reserve below, which therefore never asks for more than max_bytes.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(Kind::too_large, EFBIG);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read_some(fd.get(), buf, sizeof buf);
        if (n < 0) return fail(Kind::unreadable, errno);
        if (n == 0) return text;
        // The measured size may be stale: with max_bytes 10, a file measured at 8 that now yields
        // 12 fails here, while exactly 10 passes.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail(Kind::too_large, EFBIG);
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace cvt::platform

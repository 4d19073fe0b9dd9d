/*
 * Asks statvfs for a folder's free room and turns blocks into bytes.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <limits>

namespace cvt::platform {

tl::expected<std::uint64_t, std::string> free_disk_space(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return tl::unexpected(std::string("Linux no pudo consultar el espacio libre de esa unidad."));
    const std::uint64_t blocks = st.f_bavail;
    const std::uint64_t size = st.f_frsize;
    // 1000 blocks of 4096 bytes give 4096000. A product too large for 64 bits becomes the maximum
    // instead of wrapping to a small number, and the zero test guards the division.
    if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * size;
}

}  // namespace cvt::platform

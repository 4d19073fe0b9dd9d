/*
 * Repeats read only when it fails with EINTR; a short count is returned as is.
 */
#include "platform/read_some.h"

#include <unistd.h>

#include <cerrno>

namespace cvt::platform {

ssize_t read_some(int fd, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace cvt::platform

#pragma once
// One read(2) that a signal cannot cut short: every reader of a pipe or file
// needs the retry, and a reader that forgot it ended early whenever the
// editor caught a signal while it waited.

#include <sys/types.h>

#include <cstddef>

namespace cvt::platform {

// Reads up to n bytes, retrying while interrupted: the count read, 0 at end
// of file, or -1 with errno set (never to EINTR).
ssize_t read_some(int fd, void* buf, std::size_t n);

}  // namespace cvt::platform

#pragma once
// How far a child's TCP connections have got, as the far end sees them. A
// sender's own count stops at what it handed to the kernel, and the socket
// buffers on both sides can hold a whole small file: a peer that reads
// slowly looks stalled to it, one that stopped reading looks done. The
// kernel's counters of acknowledged and received bytes tell both apart.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

namespace cvt::platform {

class PeerProgress {
public:
    explicit PeerProgress(pid_t pid) : pid_(pid) {}

    // Whether this system can tell at all (checked once).
    static bool available();

    // The bytes the process's peers have acknowledged plus the bytes it has
    // received, over its TCP sockets so far; a socket that has closed keeps
    // its share. None when the counters cannot be read.
    std::optional<std::uint64_t> sample();

private:
    pid_t pid_;
    std::map<std::uint64_t, std::uint64_t> per_socket_;
};

}  // namespace cvt::platform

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

// Over a process's TCP sockets so far; a socket that has closed keeps its
// share.
struct PeerCount {
    std::uint64_t acknowledged = 0;  // what its peers acknowledged
    std::uint64_t received = 0;      // what it received from them
    // Some open socket still holds bytes its peer has not acknowledged, sent
    // or waiting to be: the process is not done sending.
    bool sending = false;
    std::uint64_t total() const { return acknowledged + received; }
};

class PeerProgress {
public:
    explicit PeerProgress(pid_t pid) : pid_(pid) {}

    // Whether this system can tell at all (checked once).
    static bool available();

    // None when the counters cannot be read.
    std::optional<PeerCount> sample();

private:
    struct Seen {
        std::uint64_t acknowledged = 0;
        std::uint64_t received = 0;
    };
    pid_t pid_;
    std::map<std::uint64_t, Seen> per_socket_;
};

}  // namespace cvt::platform

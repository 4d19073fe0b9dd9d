/*
 * Measures a process's TCP traffic by joining two kernel views: the socket inodes listed under
 * /proc, and the tcp_info records that a netlink dump returns per address family. sample()
 * collects the inodes first, then runs the IPv4 and IPv6 dumps and matches their records by inode.
 * The highest counters seen stay in per_socket_ between calls, so the sums still include sockets
 * that have since gone. A failed dump yields no count, while a process whose descriptors cannot be
 * listed still yields the sums kept so far.
 */
#include "platform/peer_progress.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "io/unique_fd.h"

namespace cvt::platform {

namespace {

// The inodes of the sockets among a process's open files.
std::optional<std::set<std::uint64_t>> socket_inodes(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::set<std::uint64_t> inodes;
    constexpr std::string_view kPrefix = "socket:[";
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        // readlinkat adds no terminating null, so the view below takes its length from n.
        const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
        if (n <= 0) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']') continue;
        std::uint64_t inode = 0;
        const char* first = link.data() + kPrefix.size();
        const char* last = link.data() + link.size() - 1;
        // For "socket:[48213]" the digits must end exactly at the bracket, or the entry is
        // dropped.
        if (std::from_chars(first, last, inode).ptr == last) inodes.insert(inode);
    }
    ::closedir(d);
    return inodes;
}

// NLMSG_OK's test, without its comparison of the header's unsigned length
// with an int, which clang warns of.
bool message_fits(const nlmsghdr* msg, std::size_t left) {
    // The size test comes first: nlmsg_len may be read only once a whole header is there.
    return left >= sizeof(nlmsghdr) && msg->nlmsg_len >= sizeof(nlmsghdr) && msg->nlmsg_len <= left;
}

struct SocketCount {
    std::uint64_t acknowledged = 0;
    std::uint64_t received = 0;
    bool sending = false;
};

// Asks the kernel's socket diagnostics for every TCP socket of one address
// family with its tcp_info, and calls on_socket(inode, SocketCount) for
// those in `wanted`. False when the question failed.
template <typename Fn>
bool each_tcp_socket(int family, const std::set<std::uint64_t>& wanted, Fn on_socket) {
    io::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return false;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.req.sdiag_family = static_cast<std::uint8_t>(family);
    ask.req.sdiag_protocol = IPPROTO_TCP;
    ask.req.idiag_states = ~0u;
    // Extensions are requested by bit, number n at bit n - 1; INET_DIAG_INFO is 2, so this sets
    // the value 2.
    ask.req.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    // The two counters were added to tcp_info in Linux 4.1.
    constexpr std::size_t kCountersEnd = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
    // The bytes written and not yet sent came in 4.6; before, only what is in
    // flight tells.
    constexpr std::size_t kNotSentEnd = offsetof(tcp_info, tcpi_notsent_bytes) + sizeof(std::uint32_t);
    // Aligned because the message headers are read in place through casts.
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        // A dump cut short counts as failed, even if on_socket already ran for earlier records.
        if (got <= 0) return false;
        auto left = static_cast<std::size_t>(got);
        for (auto* msg = reinterpret_cast<nlmsghdr*>(buf); message_fits(msg, left); msg = NLMSG_NEXT(msg, left)) {
            if (msg->nlmsg_type == NLMSG_DONE) return true;
            if (msg->nlmsg_type == NLMSG_ERROR) return false;
            auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(msg));
            // The kernel is asked about all sockets and the choice is made here; with an empty
            // set, as in available(), only the exchange itself is tested.
            if (!wanted.count(diag->idiag_inode)) continue;
            int attr_left = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* attr = reinterpret_cast<rtattr*>(diag + 1); RTA_OK(attr, attr_left);
                 attr = RTA_NEXT(attr, attr_left)) {
                // A kernel whose tcp_info ends before the counters gives a shorter payload, and
                // that socket is passed over.
                if (attr->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(attr) < kCountersEnd) continue;
                tcp_info info{};
                // Copies no more than both sides hold; fields the kernel did not send stay zero.
                std::memcpy(&info, RTA_DATA(attr), std::min<std::size_t>(RTA_PAYLOAD(attr), sizeof info));
                const bool queued = RTA_PAYLOAD(attr) >= kNotSentEnd && info.tcpi_notsent_bytes > 0;
                on_socket(diag->idiag_inode, SocketCount{info.tcpi_bytes_acked, info.tcpi_bytes_received,
                                                         info.tcpi_unacked > 0 || queued});
            }
        }
    }
}

}  // namespace

bool PeerProgress::available() {
    static const bool can = [] {
        if (!socket_inodes(::getpid())) return false;
        return each_tcp_socket(AF_INET, {}, [](std::uint64_t, const SocketCount&) {});
    }();
    return can;
}

std::optional<PeerCount> PeerProgress::sample() {
    auto inodes = socket_inodes(pid_);
    PeerCount out;
    // A process that has ended has no more progress to show.
    if (inodes && !inodes->empty()) {
        // Counters merge by maximum, so a later reading can raise a socket's share but not lower
        // it; sending is rebuilt on each call.
        auto keep = [this, &out](std::uint64_t inode, const SocketCount& now) {
            auto& best = per_socket_[inode];
            best.acknowledged = std::max(best.acknowledged, now.acknowledged);
            best.received = std::max(best.received, now.received);
            out.sending |= now.sending;
        };
        // Figures merged before a failure stay in per_socket_ for the next call.
        if (!each_tcp_socket(AF_INET, *inodes, keep) || !each_tcp_socket(AF_INET6, *inodes, keep)) return std::nullopt;
    }
    // A closed socket last seen at 700 acknowledged and an open one at 300 give 1000.
    for (const auto& [inode, seen] : per_socket_) {
        out.acknowledged += seen.acknowledged;
        out.received += seen.received;
    }
    return out;
}

}  // namespace cvt::platform

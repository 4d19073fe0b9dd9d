#pragma once
// What /proc tells about this test's child processes.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/time_scale.h"

namespace cvt::test {

// A process number nobody has any more: a child's, reaped.
inline pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The text of a file under /proc, empty once the process it describes is
// gone. A process that ends while its file is read fails the read with
// ESRCH, which a file stream reports by throwing.
inline std::string proc_text(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.clear();
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}
inline std::string proc_text(pid_t pid, const std::string& file) {
    return proc_text("/proc/" + std::to_string(pid) + "/" + file);
}

// The fields of /proc/<pid>/stat after the command name (the state first,
// then the parent, the group...), none once the process is gone.
inline std::vector<std::string> proc_stat_fields(pid_t pid) {
    const std::string s = proc_text(pid, "stat");
    const auto close = s.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos) return out;
    std::istringstream rest(s.substr(close + 1));
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

// A process's state letter: 'Z' for a zombie, 0 when the process is gone.
inline char proc_state(pid_t pid) {
    const auto fields = proc_stat_fields(pid);
    return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

// True once the process is gone or a zombie, within about `limit` on a quiet
// machine (stretched by the suite's factor: a dying process with many
// threads and a large memory takes longer to go when every core is busy).
inline bool ends_soon(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    do {
        char st = proc_state(pid);
        if (st == 0 || st == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// The children of `pid` (of every thread of it).
inline std::vector<pid_t> child_pids(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::istringstream f(proc_text(it->path() / "children"));
        for (pid_t child = 0; f >> child;) out.push_back(child);
    }
    return out;
}

// The command lines of this process's children (arguments NUL-separated),
// read while a request runs.
inline std::vector<std::string> child_cmdlines() {
    std::vector<std::string> out;
    for (pid_t pid : child_pids(::getpid())) out.push_back(proc_text(pid, "cmdline"));
    return out;
}

// The command lines of every descendant of `pid` (this process by default),
// children before their own children.
inline void collect_descendant_cmdlines(pid_t pid, std::vector<std::string>& out) {
    for (pid_t child : child_pids(pid)) {
        out.push_back(proc_text(child, "cmdline"));
        collect_descendant_cmdlines(child, out);
    }
}
inline std::vector<std::string> descendant_cmdlines() {
    std::vector<std::string> out;
    collect_descendant_cmdlines(::getpid(), out);
    return out;
}

// A process with its command name (as /proc shows it).
struct Descendant {
    pid_t pid = 0;
    std::string name;
};
// The children of `pid`, each with its command name.
inline std::vector<Descendant> children_of(pid_t pid) {
    std::vector<Descendant> out;
    for (pid_t child : child_pids(pid)) {
        std::istringstream comm(proc_text(child, "comm"));
        std::string c;
        std::getline(comm, c);
        out.push_back({child, c});
    }
    return out;
}
// Every descendant of `pid` with its command name, children before their own
// children.
inline void collect_descendants(pid_t pid, std::vector<Descendant>& out) {
    for (auto& child : children_of(pid)) {
        const pid_t next = child.pid;
        out.push_back(std::move(child));
        collect_descendants(next, out);
    }
}
inline std::vector<Descendant> descendants_of(pid_t pid) {
    std::vector<Descendant> out;
    collect_descendants(pid, out);
    return out;
}

// The children of `parent` whose command name (as /proc shows it) is `name`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& child : children_of(parent))
        if (child.name == name) out.push_back(child.pid);
    return out;
}

}  // namespace cvt::test

#pragma once
// The tests' one way to start a program: an argument vector (a bare name is
// looked up on the PATH), standard input closed. run_process runs it to its
// end with both output pipes drained together (so neither can fill up and
// stall the child) and tells how it ended.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace cvt::test {

// The last non-empty line of a text.
inline std::string last_line(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

struct ProcessResult {
    int code = -1;  // -1 when the child did not exit normally or could not start
    std::string out;
    std::string err;

    std::string last_err_line() const { return last_line(err); }
};

// How spawn_process starts a child. Standard input is always /dev/null.
struct SpawnOptions {
    // NAME=value entries that replace or add to the inherited environment.
    std::vector<std::string> extra_env;
    // The child's working folder, when given.
    std::filesystem::path cwd;
    // {our descriptor, the child's}: pipes and files handed to the child.
    std::vector<std::pair<int, int>> dup_fds;
    // {file, the child's descriptor}: made or emptied, written by the child.
    std::vector<std::pair<std::filesystem::path, int>> write_files;
    // A group of its own, so that the child's whole tree can be signalled.
    bool own_group = false;
};

// The tests' one way to start a program (a bare name is looked up on the
// PATH): its pid, or -1 when it could not start.
inline pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& o = {}) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (const auto& [ours, theirs] : o.dup_fds) posix_spawn_file_actions_adddup2(&fa, ours, theirs);
    for (const auto& [file, theirs] : o.write_files)
        posix_spawn_file_actions_addopen(&fa, theirs, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    if (o.own_group) {
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&at, 0);
    }

    // A variable given in extra_env replaces the inherited one: the first
    // entry of a name is the one a child's getenv finds.
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> env_strings = o.extra_env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : o.extra_env) replaced |= name_of(x) == name_of(entry);
        if (!replaced) env_strings.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_t pid = -1;
    // A failed start must never reach waitpid(-1, ...), which waits for any child.
    if (posix_spawnp(&pid, cargv[0], &fa, &at, cargv.data(), envp.data()) != 0 || pid <= 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return pid;
}

// Runs a program to its end. `extra_env` holds NAME=value entries that
// replace or add to the inherited environment; `cwd`, when given, is the
// child's working folder.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                                 const std::filesystem::path& cwd = {}) {
    ProcessResult r;
    int out_p[2] = {-1, -1};
    int err_p[2] = {-1, -1};
    if (argv.empty() || pipe2(out_p, O_CLOEXEC) != 0) return r;
    if (pipe2(err_p, O_CLOEXEC) != 0) {
        close(out_p[0]);
        close(out_p[1]);
        return r;
    }
    const pid_t pid = spawn_process(argv, {extra_env, cwd, {{out_p[1], 1}, {err_p[1], 2}}, {}, false});
    close(out_p[1]);
    close(err_p[1]);
    if (pid < 0) {
        close(out_p[0]);
        close(err_p[0]);
        r.err = "spawn failed";
        return r;
    }

    pollfd fds[2] = {{out_p[0], POLLIN, 0}, {err_p[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace cvt::test

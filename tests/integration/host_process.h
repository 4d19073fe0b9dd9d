#pragma once
// The built program (or any tool) as a child of the host tests: to its end
// through the one runner, or as a live child whose output is read a line at a
// time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/requirements.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace cvt::test {

// NAME=value entries for spawn_process and run_process.
inline std::vector<std::string> env_entries(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// A child with its standard output on a pipe and its error output in a file.
class Proc {
public:
    Proc(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
         const std::filesystem::path& err_file) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const pid_t pid = spawn_process(argv, {env_entries(extra_env), {}, {{fds[1], 1}}, {{err_file, 2}}, true});
        pid_ = pid < 0 ? 0 : pid;
        close(fds[1]);
        out_ = fds[0];
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc() {
        stop(SIGKILL);
        if (out_ >= 0) close(out_);
    }

    pid_t pid() const { return pid_; }

    // One line of standard output, waiting up to `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                // End of output: a last line without a line feed still counts.
                if (buf_.empty()) return std::nullopt;
                return std::exchange(buf_, std::string());
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends the child's process group and answers its exit status (-1 when it
    // died of a signal).
    int stop(int sig = SIGTERM) {
        if (pid_ <= 0) return status_;
        kill(-pid_, sig);
        return wait();
    }
    // Waits for the child to end by itself.
    int wait() {
        if (pid_ <= 0) return status_;
        int st = 0;
        waitpid(pid_, &st, 0);
        ended(st);
        return status_;
    }
    // Waits up to `limit` for the child to end by itself; true once it has
    // (its status is then what `wait` answers).
    bool ended_within(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (pid_ <= 0) return true;
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                ended(st);
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            poll(nullptr, 0, 10);
        }
    }
    // The signal the child died of, once it has ended; 0 when it exited.
    int end_signal() const { return signal_; }

private:
    void ended(int st) {
        pid_ = 0;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    int status_ = -1;
    int signal_ = 0;
    std::string buf_;
};

// Runs to the end in `cwd`, with `extra_env` over the inherited environment.
inline ProcessResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                         const std::filesystem::path& cwd) {
    return run_process(argv, env_entries(extra_env), cwd);
}

inline std::filesystem::path fresh_dir(const std::string& name) {
    auto d = std::filesystem::temp_directory_path() / ("cvt-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace cvt::test

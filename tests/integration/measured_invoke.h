#pragma once
// `corvanta-clip invoke` run to its end with its own peak memory. Not
// ru_maxrss: a child spawned from the test starts its count at the test's own
// size (the kernel keeps the high-water mark of the memory it replaced at
// exec), so it would measure the test. The editor's VmHWM, read while it
// runs, is its own high-water mark; only growth in its last moments escapes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"

namespace cvt::test {

struct Measured {
    int code = -1;
    std::string out;
    std::string last_err_line;
    long max_rss_kib = 0;
    std::chrono::milliseconds took{0};
};

// `corvanta-clip invoke` to its end, with its own peak memory.
inline Measured invoke_measured(const std::string& command, const std::string& args,
                                const std::map<std::string, std::string>& env, const std::filesystem::path& dir) {
    const std::string stem = std::to_string(std::hash<std::string>{}(command + args));
    const std::filesystem::path err = dir / ("err-" + stem);
    const std::filesystem::path out = dir / ("out-" + stem);
    Measured run;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> argv{CVT_EXE, "invoke", command, args};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    auto envs = env_with(env);
    std::vector<char*> e;
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, CVT_EXE, &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return run;
    int st = 0;
    long hwm_kib = 0;
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        {
            std::ifstream status(status_path);
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0) hwm_kib = std::max(hwm_kib, std::stol(line.substr(6)));
        }
        const pid_t done = ::waitpid(pid, &st, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    run.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run.max_rss_kib = hwm_kib;
    std::string text = slurp(err);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    run.last_err_line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    run.out = slurp(out);
    std::filesystem::remove(err);
    std::filesystem::remove(out);
    return run;
}

}  // namespace cvt::test

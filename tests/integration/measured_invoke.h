#pragma once
// `corvanta-clip invoke` run to its end with its own peak memory.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_process.h"

namespace cvt::test {

struct Measured {
    int code = -1;
    std::string out;
    std::string err;  // the whole error output, or its last MiB when longer
    std::uintmax_t err_bytes = 0;
    std::string last_err_line;
    long max_rss_kib = 0;
    std::chrono::milliseconds took{0};
};

// Starts argv[2:] and waits for it, writing its peak memory (KiB) to the
// file argv[1]. A process started straight from this one would not do: the
// kernel counts the memory of the process a child was spawned from (this
// large test binary) in that child's peak. From this small process the
// count starts at its own few MiB. Debian's own interpreter, by its path: a
// version manager's `python3` in PATH is a shell script that starts a dozen
// shells per call, which made these measurements the costliest of a run.
constexpr const char* kMeasure = R"(
import os, signal, sys
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
sys.exit(os.WEXITSTATUS(status))
)";

// `corvanta-clip invoke` (or a copy of it at `exe`) to its end, with its own
// peak memory.
inline Measured invoke_measured(const std::string& command, const std::string& args,
                                const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                                const std::string& exe = CVT_EXE) {
    const std::string stem = std::to_string(std::hash<std::string>{}(command + args));
    const std::filesystem::path err = dir / ("err-" + stem);
    const std::filesystem::path out = dir / ("out-" + stem);
    const std::filesystem::path peak = dir / ("peak-" + stem);
    Measured run;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kMeasure, peak.string(), exe, "invoke", command, args};
    const pid_t pid = spawn_process(argv, {env_entries(env), {}, {}, {{out, 1}, {err, 2}}, false});
    if (pid < 0) return run;
    int st = 0;
    ::waitpid(pid, &st, 0);
    const std::string peak_kib = slurp(peak);
    run.max_rss_kib = peak_kib.empty() ? 0 : std::stol(peak_kib);
    std::filesystem::remove(peak);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    run.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read at most a MiB of it: a run that failed to bound its children's
    // output must fail the test, not exhaust the test's own memory.
    run.err_bytes = std::filesystem::file_size(err);
    {
        std::ifstream f(err, std::ios::binary);
        const std::uintmax_t keep = std::min<std::uintmax_t>(run.err_bytes, 1u << 20);
        f.seekg(static_cast<std::streamoff>(run.err_bytes - keep));
        run.err.resize(keep);
        f.read(run.err.data(), static_cast<std::streamsize>(keep));
    }
    std::string text = run.err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    run.last_err_line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    run.out = slurp(out);
    std::filesystem::remove(err);
    std::filesystem::remove(out);
    return run;
}

// The sanitizers' shadow memory alone takes more than the editor's own
// bounds allow, so under them a run is held to what it adds over an idle
// call instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAsan = true;
#else
inline constexpr bool kUnderAsan = false;
#endif
#else
inline constexpr bool kUnderAsan = false;
#endif

// Whether a run's peak stays under `bound_kib` (builds without the
// sanitizers) or under `idle_kib` plus `growth_kib` (with them).
inline bool peak_within(long peak_kib, long bound_kib, long idle_kib, long growth_kib = 32 * 1024) {
    return kUnderAsan ? peak_kib - idle_kib < growth_kib : peak_kib < bound_kib;
}

}  // namespace cvt::test

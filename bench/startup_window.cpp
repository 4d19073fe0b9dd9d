// Start-up to a drawn page: the time from starting the program until the
// first section's drop area shows on a virtual display, watched by a
// continuous screen capture. Needs Xvfb and ffmpeg (x11grab).
//   startup_window [PROGRAM] [RUNS]   (PROGRAM defaults to ../corvanta-clip)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 32;  // captured square inside the drop area

pid_t spawn(const std::vector<std::string>& argv, int out_fd, const std::vector<std::string>& extra_env,
            int fd3 = -1) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    if (std::getenv("CVT_BENCH_VERBOSE") == nullptr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, &at, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool read_exact(int fd, unsigned char* p, std::size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool is_accent(const unsigned char* px) {
    return std::abs(px[0] - 0x2f) <= 3 && std::abs(px[1] - 0x6f) <= 3 && std::abs(px[2] - 0xd6) <= 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    namespace fs = std::filesystem;
    std::string program = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / ".." / "corvanta-clip").string();
    int runs = argc > 2 ? std::atoi(argv[2]) : 10;

    int dfd[2];
    if (pipe(dfd) != 0) return 1;
    pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, -1, {}, dfd[1]);
    close(dfd[1]);
    char num[32] = {0};
    ssize_t got = read(dfd[0], num, sizeof num - 1);
    close(dfd[0]);
    if (got <= 0) {
        std::fprintf(stderr, "Xvfb no arrancó\n");
        return 1;
    }
    const std::string display = ":" + std::to_string(std::atoi(num));

    auto data = fs::temp_directory_path() / ("cvt-bench-startup-" + std::to_string(getpid()));
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // One grab at a time: a continuous capture stalls while the new
        // window maps. Each answer counts at the moment its grab began, so a
        // run is at most one grab (a few tens of ms) early.
        std::vector<unsigned char> frame(kSide * kSide * 3);
        auto grab_once = [&]() -> bool {
            int cap[2];
            if (pipe(cap) != 0) return false;
            pid_t g = spawn({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                             std::to_string(kSide) + "x" + std::to_string(kSide), "-i", display + "+500,300",
                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                            cap[1], {});
            close(cap[1]);
            bool ok = read_exact(cap[0], frame.data(), frame.size());
            close(cap[0]);
            waitpid(g, nullptr, 0);
            return ok;
        };
        auto t0 = Clock::now();
        pid_t app = spawn({program}, -1,
                          {"DISPLAY=" + display, "XDG_DATA_HOME=" + data.string(),
                           "CORVANTA_UPDATE_URL=http://127.0.0.1:9/none.json"});
        double took = -1;
        while (Clock::now() - t0 < std::chrono::seconds(20)) {
            auto at = Clock::now();
            if (grab_once() && is_accent(frame.data() + (kSide * kSide / 2) * 3)) {
                took = std::chrono::duration<double, std::milli>(at - t0).count();
                break;
            }
        }
        end(app);
        if (took < 0) {
            std::fprintf(stderr, "la página no apareció en 20 s\n");
            return 1;
        }
        std::printf("run %d: %.0f ms\n", i + 1, took);
        ms.push_back(took);
        usleep(300 * 1000);
    }
    end(xvfb);
    fs::remove_all(data);
    std::sort(ms.begin(), ms.end());
    std::printf("start-up to drawn page: median %.0f ms, min %.0f ms, max %.0f ms over %d runs\n", ms[ms.size() / 2],
                ms.front(), ms.back(), runs);
    return 0;
}

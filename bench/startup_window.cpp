// Start-up to a drawn page: the time from starting the program until the
// first section's drop area shows on a virtual display. The screen is read
// straight from the X server (a few pixels every few milliseconds), so the
// figure is not coarsened by starting a capture tool per look.
//   startup_window [PROGRAM] [RUNS]   (PROGRAM defaults to ../corvanta-clip)
// Every wait has a limit: a program that never draws, an X server that never
// answers or a stuck child ends the run with a message, never a hang.
// CVT_BENCH_VERBOSE=1 lets the program's error output through.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With the window at the screen's top left corner: a point of the rail's
// first tab, which shows the accent colour once the page's script has
// selected the first section, and a strip across the left edge of that
// section's drop area, whose dashed border is drawn in the line colour.
constexpr int kTabX = 40, kTabY = 90;
constexpr int kZoneX = 110, kZoneY = 120, kZoneW = 30, kZoneH = 80;
constexpr unsigned long kAccent = 0x2f6fd6, kLine = 0x333b46;
constexpr auto kDrawLimit = 20s;
constexpr auto kXvfbLimit = 30s;

// Process groups to end if the whole bench overruns its limit.
std::atomic<pid_t> g_xvfb{0}, g_app{0};

void watchdog(int) {
    static const char msg[] = "startup_window: límite total superado\n";
    if (pid_t p = g_app.load()) kill(-p, SIGKILL);
    if (pid_t p = g_xvfb.load()) kill(-p, SIGKILL);
    (void)!write(2, msg, sizeof msg - 1);
    _exit(2);
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int fd3 = -1) {
    cvt::test::SpawnOptions o{extra_env, {}, {}, {{"/dev/null", 1}}, true};
    if (fd3 >= 0) o.dup_fds.push_back({fd3, 3});
    if (std::getenv("CVT_BENCH_VERBOSE") == nullptr) o.write_files.push_back({"/dev/null", 2});
    return cvt::test::spawn_process(argv, o);
}

// Ends the whole process group and reaps its leader, giving up after a while
// (a process stuck in the kernel is left behind rather than waited for).
void end(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        usleep(10'000);
    }
    std::fprintf(stderr, "el proceso %d no terminó\n", pid);
}

// Starts Xvfb and reads its display name, within a limit. It never resets:
// the last client to leave would otherwise close the next one's connection
// while it is still being set up.
pid_t start_xvfb(std::string& display) {
    int dfd[2];
    if (pipe2(dfd, O_CLOEXEC) != 0) return -1;
    pid_t xvfb =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, {}, dfd[1]);
    close(dfd[1]);
    std::string num;
    for (auto until = Clock::now() + kXvfbLimit; xvfb > 0 && Clock::now() < until;) {
        pollfd p{dfd[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(dfd[0], &c, 1) != 1) break;
        if (c == '\n') break;
        num += c;
    }
    close(dfd[0]);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) {
        end(xvfb);
        return -1;
    }
    display = ":" + num;
    return xvfb;
}

// An X error (the screen read failing while a window maps, say) counts as
// "not drawn yet", not as a reason to end the bench.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool has_colour(Display* dpy, int x, int y, int w, int h, unsigned long rgb) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    bool hit = false;
    for (int j = 0; j < h && !hit; ++j) {
        for (int i = 0; i < w && !hit; ++i) hit = (XGetPixel(img, i, j) & 0xffffff) == rgb;
    }
    XDestroyImage(img);
    return hit;
}

bool drawn(Display* dpy) {
    return has_colour(dpy, kTabX, kTabY, 1, 1, kAccent) && has_colour(dpy, kZoneX, kZoneY, kZoneW, kZoneH, kLine);
}

// With CVT_BENCH_VERBOSE, wall-clock marks on the error output, to line up
// with marks the program itself writes.
void mark(const char* what) {
    if (std::getenv("CVT_BENCH_VERBOSE") == nullptr) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::fprintf(stderr, "bench %ld.%03ld %s\n", static_cast<long>(ts.tv_sec), ts.tv_nsec / 1'000'000, what);
}

// Processor time used so far by every process of the group (the program,
// its web and network processes, the tools it started), in milliseconds. On
// a shared machine this moves far less with the load than the wall clock.
double group_cpu_ms(pid_t group) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double ticks = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = cvt::test::slurp(entry.path() / "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
        // After the name: state ppid pgrp ... utime(12) stime(13) cutime(14) cstime(15), counted from state = 1.
        if (f.size() < 15 || std::atol(f[2].c_str()) != group) continue;
        for (int i : {11, 12, 13, 14}) ticks += std::atof(f[static_cast<std::size_t>(i)].c_str());
    }
    return ticks * 1000.0 / tick;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    namespace fs = std::filesystem;
    std::string program = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / ".." / "corvanta-clip").string();
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // The backstop: whatever blocks, the bench ends.
    signal(SIGALRM, watchdog);
    alarm(static_cast<unsigned>(60 + runs * 30));

    std::string display;
    pid_t xvfb = start_xvfb(display);
    if (xvfb <= 0) {
        std::fprintf(stderr, "Xvfb no arrancó\n");
        return 1;
    }
    g_xvfb = xvfb;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        std::fprintf(stderr, "no se pudo abrir la pantalla %s\n", display.c_str());
        end(xvfb);
        return 1;
    }
    XSetErrorHandler(ignore_x_error);

    auto data = fs::temp_directory_path() / ("cvt-bench-startup-" + std::to_string(getpid()));
    std::vector<double> ms, cpu;
    int status = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        // Nothing of the previous run may still be on the screen.
        if (drawn(dpy)) {
            std::fprintf(stderr, "la pantalla no quedó limpia tras la ejecución anterior\n");
            status = 1;
            break;
        }
        mark("spawn");
        auto t0 = Clock::now();
        pid_t app = spawn({program}, {"DISPLAY=" + display, "XDG_DATA_HOME=" + data.string(),
                                      "CORVANTA_UPDATE_URL=http://127.0.0.1:9/none.json"});
        if (app <= 0) {
            std::fprintf(stderr, "no se pudo lanzar %s\n", program.c_str());
            status = 1;
            break;
        }
        g_app = app;
        double took = -1;
        bool exited = false;
        while (Clock::now() - t0 < kDrawLimit) {
            auto at = Clock::now();
            if (drawn(dpy)) {
                took = std::chrono::duration<double, std::milli>(at - t0).count();
                cpu.push_back(group_cpu_ms(app));
                mark("drawn");
                break;
            }
            if (waitpid(app, nullptr, WNOHANG) == app) {
                exited = true;
                break;
            }
            usleep(2'000);
        }
        if (!exited) end(app);
        g_app = 0;
        if (took < 0) {
            std::fprintf(stderr,
                         exited ? "el programa terminó sin dibujar la página\n" : "la página no apareció en 20 s\n");
            status = 1;
            break;
        }
        std::printf("run %d: %.0f ms (processor %.0f ms)\n", i + 1, took, cpu.back());
        ms.push_back(took);
        // Let the window go away before the next start.
        for (auto until = Clock::now() + 5s; drawn(dpy) && Clock::now() < until;) usleep(10'000);
        usleep(300'000);
    }
    XCloseDisplay(dpy);
    end(xvfb);
    fs::remove_all(data);
    if (ms.empty()) return status ? status : 1;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::sort(ms.begin(), ms.end());
    std::printf(
        "start-up to drawn page: median %.0f ms, min %.0f ms, max %.0f ms over %zu runs; processor time "
        "until drawn: median %.0f ms (load %.2f)\n",
        median(ms), ms.front(), ms.back(), ms.size(), median(cpu), load_average());
    return status;
}

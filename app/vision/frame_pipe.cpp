/*
 * Runs child programs with their streams detached from the editor and, for FFmpeg, cuts the raw
 * video on its standard output into frames of fixed size. spawn_quiet starts the child, a
 * ChildGuard owns it from then on, and reap collects its exit code. Everything runs on the calling
 * thread, so a slow frame callback holds back the reading, and through the full pipe FFmpeg too.
 */
#include "vision/frame_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "webcam/face.h"

extern char** environ;

namespace cvt::app::vision {
namespace {

std::string sys_error(int err) { return std::strerror(err); }

// Reaps the child whatever happens; kills its group first if it is still
// running (an early return must not leave FFmpeg decoding into a dead pipe).
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) close(fd);
    }
};

// Owns a started child until reap marks it as collected. The flag matters: once a pid has been
// waited for, the system may give it to another process, which must not be killed.
struct ChildGuard {
    pid_t pid = 0;
    bool reaped = false;
    ~ChildGuard() {
        if (pid > 0 && !reaped) {
            // The negative pid addresses the whole process group, whose id equals the child's pid
            // because spawn_quiet starts it in a new group.
            kill(-pid, SIGKILL);
            int st = 0;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

}  // namespace

std::vector<std::string> frame_args(const std::string& video_path) {
    using namespace cvt::webcam;
    // The size and pixel format fixed here must agree with webcam::kFrameBytes, since raw video
    // carries no frame boundaries.
    return {"-hide_banner", "-loglevel", "error", "-i", video_path, "-an", "-vf",
            fmt::format("fps={}/{},scale={}:{}", kSampleNum, kSampleDen, kFrameWidth, kFrameHeight),
            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
}

namespace {

// Starts program with stdin and stderr on /dev/null and stdout on a pipe (or
// /dev/null), in a process group of its own.
tl::expected<pid_t, std::string> spawn_quiet(const std::string& program, std::vector<std::string> args,
                                             int* stdout_fd) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the started program; only the copy that dup2 makes
    // as descriptor 1 survives.
    if (stdout_fd && pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(sys_error(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    // Error output is not read; /dev/null keeps it from ever blocking.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group led by the child itself.
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write end, or reading would never reach end of file after the child
    // exits.
    if (stdout_fd) close(fds[1]);
    // posix_spawn returns its error code directly, so errno is not consulted.
    if (rc != 0) {
        if (stdout_fd) close(fds[0]);
        return tl::unexpected(sys_error(rc));
    }
    if (stdout_fd) *stdout_fd = fds[0];
    return pid;
}

tl::expected<int, std::string> reap(ChildGuard& child) {
    int status = 0;
    pid_t w = 0;
    while ((w = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) return tl::unexpected(sys_error(errno));
    child.reaped = true;
    // A child ended by a signal gives -1, which no exit status (0 to 255) can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

tl::expected<int, std::string> run_quietly(const std::string& program, const std::vector<std::string>& args) {
    auto pid = spawn_quiet(program, args, nullptr);
    if (!pid) return tl::unexpected(pid.error());
    ChildGuard child{*pid};
    return reap(child);
}

tl::expected<PipeEnd, std::string> stream_frames(const std::string& ffmpeg, const std::string& video_path,
                                                 const std::function<void(std::span<const std::uint8_t>)>& on_frame) {
    int fd = -1;
    auto pid = spawn_quiet(ffmpeg, frame_args(video_path), &fd);
    if (!pid) return tl::unexpected(pid.error());
    FdGuard out{fd};
    // Declared after the pipe's guard and so destroyed before it: on an early return the child is
    // killed and reaped first, then the pipe closes.
    ChildGuard child{*pid};

    PipeEnd end;
    std::vector<std::uint8_t> frame(webcam::kFrameBytes);
    std::size_t filled = 0;
    for (;;) {
        // Asks only for what the current frame still lacks, so one read never spans two frames. If
        // a frame had 100 bytes and 60 came first, the next read would ask for 40 at offset 60.
        const ssize_t n = read(out.fd, frame.data() + filled, frame.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(sys_error(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled == frame.size()) {
            // The span points into the one reused buffer; the next read overwrites it, so the
            // callback must copy what it wants to keep.
            on_frame(frame);
            ++end.frames;
            filled = 0;
        }
    }
    close(out.fd);
    // Tells the guard that the descriptor is already closed; a second close could hit a descriptor
    // opened since under the same number.
    out.fd = -1;
    auto code = reap(child);
    if (!code) return tl::unexpected(code.error());
    // A nonzero code is no error here: the caller gets it beside the number of whole frames. Bytes
    // of an unfinished last frame are neither delivered nor counted.
    end.exit_code = *code;
    return end;
}

}  // namespace cvt::app::vision

#pragma once
// Child processes: argument vectors (never a shell string), standard input on
// /dev/null unless the caller writes to it, both output pipes drained at the
// same time, every child in a process group of its own and every child reaped.
// Every child is killed by the kernel when the editor's process ends, and
// what it started by the keeper (a process outside the editor that ends the
// children's process groups once the editor is gone, however it ended).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "io/unique_fd.h"
#include "platform/child_ref.h"

namespace cvt::platform {

using io::UniqueFd;

// How a child ended. A child ended by a signal has signal != 0 and code -1.
struct ExitStatus {
    int code = 0;
    int signal = 0;
    bool success() const { return signal == 0 && code == 0; }
};

// The longest single argument a child can be given, in bytes: the kernel
// refuses a longer one (MAX_ARG_STRLEN, 32 pages, counting the final NUL)
// with "Argument list too long".
inline constexpr std::size_t kMaxArgumentBytes = 32 * 4096 - 1;

// What an executable program's file is called on this system.
inline std::string program_file_name(std::string_view program) {
#ifdef _WIN32
    return std::string(program) + ".exe";
#else
    return std::string(program);
#endif
}

// The first executable regular file of that name in an absolute PATH entry.
// Empty and relative entries are skipped: they would mean the working folder.
std::optional<std::string> find_on_path(std::string_view name);

struct SpawnOptions {
    bool pipe_stdin = false;  // else /dev/null
    bool pipe_stdout = true;  // else /dev/null
    bool pipe_stderr = true;  // else /dev/null
    std::string cwd;          // empty: the parent's
    // Whether what the child starts ends with the editor as well (the
    // keeper ends its process group when the editor dies); not for a child
    // whose own children are the user's once started (a browser).
    bool group_ends_with_editor = true;
};

// A running child. Dropping a Child that has not been reaped kills its
// process tree and reaps it, so no zombie and no stray encoder is left; a
// child that is reaped takes what is left of its process group with it
// (unless what it starts is the user's, SpawnOptions).
// Only a Job (platform/job.h) starts one: every child gets its bound, its
// drains and its cancel slot in one place.
class Child {
public:
    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // What a managed state keeps to end this child from another thread.
    ChildRef ref() const { return ChildRef{pid_}; }

    // The parent's ends of the pipes; each can be taken once.
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child has ended, without reaping it: while it is not
    // reaped its pid (and process group) cannot be reused, so a ChildRef in
    // a state slot stays safe to kill. Clear such slots after this call and
    // before wait().
    tl::expected<void, std::string> wait_exited();
    // Blocks until the child has ended and reaps it. Repeated calls answer
    // the same status.
    tl::expected<ExitStatus, std::string> wait();
    // The status when the child has ended (reaping it), else none.
    std::optional<ExitStatus> try_wait();
    // As try_wait, but a failure of the question itself (the child cannot
    // be waited for at all) is an error instead of "still running".
    tl::expected<std::optional<ExitStatus>, std::string> poll();

    void kill();       // the child alone
    void kill_tree();  // the child's process group

private:
    friend class Job;
    // A program without a "/" is looked for with find_on_path. The error is the
    // system's description of the failure (as strerror gives it).
    static tl::expected<Child, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                                  const SpawnOptions& opts = {});

    pid_t pid_ = 0;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_, stdout_, stderr_;
};

// Ends every running child's process tree, and refuses children from now
// on: for an editor told to stop. Every child also dies by itself when the
// editor's process ends in any way (its parent-death signal), and so does
// what it started (the keeper ends its process group).
void end_all_children();

// Reads fd to its end on the calling thread (a read error ends it too) and
// hands on each line as read with whether it was cut at max_line_bytes (on a
// character boundary): the rest of an over-long line is read and dropped, so
// memory stays bounded.
void read_bounded_lines(int fd, std::size_t max_line_bytes,
                        const std::function<void(std::string_view line, bool cut)>& on_line);

// Reads fd to its end on the calling thread and calls on_line for each line,
// each cut at text::kMaxLineBytes and made valid UTF-8 (a broken sequence
// becomes U+FFFD): one bad line never hides the lines after it.
void read_lines(int fd, const std::function<void(std::string_view line)>& on_line);

// Drains one pipe on a thread of its own until end of file, keeping a
// bounded part of it: lines are cut and made valid as read_lines does, and
// byte modes keep at most their max_bytes.
class PipeDrain {
public:
    using LineFn = std::function<void(std::string_view line)>;

    static PipeDrain all(UniqueFd fd, std::size_t max_bytes);  // the first max_bytes bytes
    static PipeDrain last_lines(UniqueFd fd, std::size_t n);   // the last n lines
    static PipeDrain each_line(UniqueFd fd, LineFn fn);        // fn on the reader thread
    // The first max_bytes bytes after any leading ASCII white space; the rest
    // is read and dropped, so an error output of megabytes costs no memory
    // and the start of its trimmed text is still there.
    static PipeDrain head(UniqueFd fd, std::size_t max_bytes);
    // The last max_bytes bytes (or a little more, up to twice as many): where
    // a tool writes its reason for failing.
    static PipeDrain tail(UniqueFd fd, std::size_t max_bytes);

    PipeDrain();
    PipeDrain(PipeDrain&&) noexcept;
    PipeDrain& operator=(PipeDrain&&) noexcept;
    ~PipeDrain();

    // Waits for end of file (or a read failure). Idempotent.
    void join();
    // After join(): the bytes (all, head, tail) or the kept lines, oldest first.
    const std::string& text() const;
    const std::vector<std::string>& lines() const;
    // After join(): more came than the first max_bytes kept (all() only).
    bool overflowed() const;
    // After join(): the last kept line, or empty.
    std::string last_line() const;

private:
    struct Shared;
    friend class Job;
    static PipeDrain start(UniqueFd fd, int mode, std::size_t keep, LineFn fn,
                           std::atomic<std::uint64_t>* activity = nullptr);
    std::unique_ptr<Shared> s_;
    std::thread t_;
};

// Writes all of data to fd, retrying short writes; a closed reader gives an
// error instead of SIGPIPE.
tl::expected<void, std::string> write_all(int fd, std::string_view data);

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;  // ended at its bound
};

// What run_captured keeps: the standard output up to this many bytes (the
// rest is read and dropped), the end of the error output.
inline constexpr std::size_t kCapturedOutputBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kCapturedErrorBytes = 16 * 1024;

// Runs a program to its end, capturing both outputs concurrently; stdin_data,
// when given, is written to the child's standard input, which is then closed.
tl::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args,
                                                 std::optional<std::string> stdin_data = std::nullopt);

// What limits one captured run: its whole time, and, when given, where a
// cancel on another thread finds the child: `share` is called with the child
// once it runs and with none before it is reaped (so no kill reaches a reused
// process number).
struct CaptureLimits {
    std::chrono::steady_clock::duration bound;
    std::function<void(std::optional<ChildRef>)> share;
};

// run_captured without input, its child's process group ended at the bound.
tl::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args,
                                                 const CaptureLimits& limits);

}  // namespace cvt::platform

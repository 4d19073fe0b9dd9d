#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "platform/job.h"
#include "platform/read_some.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/unicode_space.h"

extern char** environ;

namespace cvt::platform {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

ExitStatus from_wait_status(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.code = -1;
        s.signal = WTERMSIG(st);
    }
    return s;
}

// Every child not yet reaped, so that an editor told to stop can end them
// all. A pid leaves before it is reaped: until then it cannot be reused.
// `kept`: those whose process group the keeper ends if the editor dies.
struct LiveChildren {
    std::mutex m;
    std::set<pid_t> pids;
    std::set<pid_t> kept;
    bool ended = false;
    pid_t owner = 0;
    // Under m: a forked copy of the process starts with no children.
    void own() {
        if (owner == ::getpid()) return;
        owner = ::getpid();
        pids.clear();
        kept.clear();
        ended = false;
    }
};
LiveChildren& live() {
    static auto* l = new LiveChildren;  // outlives every thread that spawns
    return *l;
}

void tell_keeper(std::int32_t pid);

// Under live().m, before the child is reaped (so its group id is still its
// own): whatever its group still holds goes with it, since nothing could
// reach those processes once the child is reaped, and the keeper forgets
// the group.
void forget_locked(pid_t pid) {
    live().pids.erase(pid);
    if (live().kept.erase(pid) == 0) return;
    ::kill(-pid, SIGKILL);
    tell_keeper(-pid);
}

void forget(pid_t pid) {
    std::lock_guard lk(live().m);
    live().own();
    forget_locked(pid);
}

// Children are started by one thread that lives as long as the process: the
// kernel sends a child its parent-death signal when the thread that started
// it ends, not the process, and a command's thread may end while the child
// it started runs on (a conversation with an AI tool outlives the command
// that opened it).
class Spawner {
public:
    static Spawner& instance() {
        // Never destroyed: the thread must not end before the process. A
        // forked copy of the process has no such thread and starts its own.
        static std::mutex m;
        static Spawner* s = nullptr;
        std::lock_guard lk(m);
        if (!s || s->owner_ != ::getpid()) s = new Spawner;
        return *s;
    }
    void run(const std::function<void()>& work) {
        std::promise<void> done;
        auto f = done.get_future();
        {
            std::lock_guard lk(m_);
            queue_.push_back([&] {
                work();
                done.set_value();
            });
        }
        cv_.notify_one();
        f.get();
    }

private:
    Spawner() {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lk(m_);
                    cv_.wait(lk, [&] { return !queue_.empty(); });
                    job = std::move(queue_.front());
                    queue_.pop_front();
                }
                job();
            }
        }).detach();
    }
    const pid_t owner_ = ::getpid();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// What the child does between its start and exec. It runs in the editor's
// own memory (a copy of a large process would cost the editor tens of
// milliseconds of page copying for every child), on a stack of its own,
// while the thread that started it waits: so only raw system calls, nothing
// that allocates, nothing the sanitizers intercept (their hooks would run,
// and at exit check for leaks, inside the editor's memory); errno, which it
// shares with the waiting thread, is left as the child's calls set it.
struct ChildPlan {
    int fds[3] = {-1, -1, -1};  // what becomes 0, 1, 2
    const char* cwd = nullptr;
    const char* path = nullptr;
    char** argv = nullptr;
    int report = -1;  // close-on-exec pipe: errno of a failed start
    pid_t parent = 0;
};

#define CVT_CHILD_SIDE __attribute__((no_sanitize("address", "undefined"), noinline))

// A system call's result as the kernel gives it: -errno on failure.
CVT_CHILD_SIDE long raw(long r) { return r == -1 ? -errno : r; }

// Tells the parent why the start failed and ends the child.
[[noreturn]] CVT_CHILD_SIDE void fail_start(int report, long e) {
    const int code = static_cast<int>(-e);
    while (::syscall(SYS_write, report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    for (;;) ::syscall(SYS_exit, 127);
}

// A new process leaves the editor's process group and its signal handlers.
CVT_CHILD_SIDE void own_group_with_default_signals() {
    ::syscall(SYS_setpgid, 0, 0);
    // The kernel's layout of a signal action; all zero is SIG_DFL, no flags,
    // nothing blocked, whatever the architecture's field order.
    const unsigned long dfl[4] = {};
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, sig, dfl, nullptr, sizeof(unsigned long));
    }
    // Blocked by the starting thread so that no handler of the editor runs
    // here; unblocked only now that none is left.
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

[[noreturn]] CVT_CHILD_SIDE int become_child(void* arg) {
    const ChildPlan& p = *static_cast<const ChildPlan*>(arg);
    // Dies with the editor, even when the editor is killed outright.
    if (long r = raw(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0)); r < 0) fail_start(p.report, r);
    if (::syscall(SYS_getppid) != p.parent) fail_start(p.report, -ECANCELED);  // the editor ended already
    own_group_with_default_signals();
    // Moved above every target first, so that no dup2 overwrites a source.
    int high[3];
    for (int i = 0; i < 3; ++i) {
        const long r = raw(::syscall(SYS_fcntl, p.fds[i], F_DUPFD_CLOEXEC, 10));
        if (r < 0) fail_start(p.report, r);
        high[i] = static_cast<int>(r);
    }
    for (int i = 0; i < 3; ++i)
        if (long r = raw(::syscall(SYS_dup2, high[i], i)); r < 0) fail_start(p.report, r);
    // Descriptors another thread opened without close-on-exec must not leak
    // into the child either.
    if (p.report > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(p.report - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(p.report + 1), ~0U, 0U);
    if (p.cwd)
        if (long r = raw(::syscall(SYS_chdir, p.cwd)); r < 0) fail_start(p.report, r);
    fail_start(p.report, raw(::syscall(SYS_execve, p.path, p.argv, environ)));
}

// The child's stack, used by one start at a time (the spawner thread's).
void* child_stack_top() {
    constexpr std::size_t kSize = 256 * 1024;
    static void* top = [] {
        void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        return base == MAP_FAILED ? nullptr : static_cast<char*>(base) + kSize;
    }();
    return top;
}

// The keeper: a copy of the editor made before its first child, outside
// the editor's process group, that learns over a pipe the process group of
// every child whose tree must not outlive the editor (a child's own
// parent-death signal ends it, not what it started: yt-dlp's FFmpeg). When
// the editor ends in any way, kill -9 included, the kernel closes the
// pipe's writing end; the keeper then ends every group it still knows and
// ends itself. Each record is a pid as 4 bytes: positive to keep, negative
// to forget. Each group is told once when its child starts and forgotten
// once before the child is reaped, so a group id the keeper holds is never
// another's: a number it still held after the reap could be given to any
// process of the user's, which the editor's end would then kill.
constexpr std::size_t kKeeperSlots = 4096;

struct KeeperPlan {
    int read_fd = -1;
};

[[noreturn]] CVT_CHILD_SIDE int keeper_main(void* arg) {
    const int fd = static_cast<const KeeperPlan*>(arg)->read_fd;
    // Nothing of the editor's stays open here: a pipe some reader waits on
    // would wait for the keeper as well, and a lock the editor holds on a
    // file it writes would outlive the editor.
    if (fd > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(fd - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0U, 0U);
    // Out of the editor's group: a signal to that group (a terminal's
    // Ctrl-C) is the editor's to handle, and the keeper must outlive it.
    own_group_with_default_signals();

    static std::int32_t groups[kKeeperSlots];
    std::size_t count = 0;
    unsigned char buf[1024];
    std::size_t have = 0;
    for (;;) {
        const long r = raw(::syscall(SYS_read, fd, buf + have, sizeof buf - have));
        if (r == -EINTR) continue;
        if (r <= 0) break;
        have += static_cast<std::size_t>(r);
        std::size_t at = 0;
        for (; have - at >= 4; at += 4) {
            const std::uint32_t u = static_cast<std::uint32_t>(buf[at]) | static_cast<std::uint32_t>(buf[at + 1]) << 8 |
                                    static_cast<std::uint32_t>(buf[at + 2]) << 16 |
                                    static_cast<std::uint32_t>(buf[at + 3]) << 24;
            const auto v = static_cast<std::int32_t>(u);
            if (v > 0) {
                if (count < kKeeperSlots) groups[count++] = v;
            } else if (v < 0) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (groups[i] != -v) continue;
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
        for (std::size_t i = at; i < have; ++i) buf[i - at] = buf[i];
        have -= at;
    }
    for (std::size_t i = 0; i < count; ++i) ::syscall(SYS_kill, -groups[i], SIGKILL);
    for (;;) ::syscall(SYS_exit_group, 0);
}

// Under live().m: the running keeper, if any.
struct Keeper {
    int fd = -1;     // the writing end; the editor's alone (close-on-exec)
    int pidfd = -1;  // readable once the keeper has ended
    pid_t pid = 0;
    pid_t owner = 0;
    std::condition_variable started;  // with live().m: the watcher waits for a keeper
};
Keeper& keeper() {
    static auto* k = new Keeper;  // outlives every thread that spawns
    return *k;
}

void start_watcher();

// One record to the keeper's pipe; false when it was not written (a full
// pipe that does not wait, or a keeper that is gone). A record is smaller
// than PIPE_BUF, so it goes whole or not at all.
bool send_record(int fd, std::int32_t pid) {
    const auto u = static_cast<std::uint32_t>(pid);
    const char record[4] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8 & 0xff),
                            static_cast<char>(u >> 16 & 0xff), static_cast<char>(u >> 24 & 0xff)};
    return static_cast<bool>(write_all(fd, std::string_view(record, sizeof record)));
}

// Under live().m. A keeper that cannot be started leaves the children to
// their own parent-death signal, as before there was one; the next child
// tries again.
void start_keeper() {
    if (keeper().owner != ::getpid()) {
        if (keeper().owner != 0) {
            // A forked copy of the editor: what it inherited is the
            // original's, its condition among it, whose waiters are the
            // original's threads. Made afresh, never destroyed.
            if (keeper().fd >= 0) ::close(keeper().fd);
            if (keeper().pidfd >= 0) ::close(keeper().pidfd);
            new (&keeper()) Keeper;
        }
        keeper().owner = ::getpid();
        start_watcher();
    }
    Keeper& k = keeper();
    int p[2] = {-1, -1};
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    // Everything it must know, each group once, is in the pipe before the
    // keeper starts: a keeper is never without the groups it must end, not
    // even when the editor dies the moment it has started one. What the
    // pipe cannot hold yet follows once there is a reader.
    const int flags = ::fcntl(p[1], F_GETFL);
    ::fcntl(p[1], F_SETFL, flags | O_NONBLOCK);
    auto untold = live().kept.begin();
    for (; untold != live().kept.end(); ++untold)
        if (!send_record(p[1], *untold)) break;
    ::fcntl(p[1], F_SETFL, flags);
    static void* stack = [] {
        constexpr std::size_t kSize = 64 * 1024;
        void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        return base == MAP_FAILED ? nullptr : static_cast<char*>(base) + kSize;
    }();
    KeeperPlan plan{p[0]};
    pid_t pid = -1;
    int pidfd = -1;
    if (stack) {
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        // A copy of the editor's memory, not a share of it: the keeper lives on
        // after the editor.
        pid = ::clone(keeper_main, stack, CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ::close(p[0]);
    if (pid <= 0) {
        ::close(p[1]);
        return;
    }
    k.fd = p[1];
    k.pid = pid;
    k.pidfd = pidfd;
    for (; untold != live().kept.end(); ++untold) send_record(k.fd, *untold);
    k.started.notify_all();
}

// Under live().m, once the keeper has ended (someone killed it, or the
// out-of-memory killer did): reaped, and another told every live group, so
// that the editor's end still ends them.
void replace_keeper() {
    Keeper& k = keeper();
    ::close(k.fd);
    ::close(k.pidfd);
    int st = 0;
    while (::waitpid(k.pid, &st, 0) < 0 && errno == EINTR) {
    }
    k.fd = k.pidfd = -1;
    k.pid = 0;
    if (!live().kept.empty()) start_keeper();
}

// A thread that lives as long as the process and wakes the moment the
// keeper ends, rather than at the next child: children already running
// would be unguarded until then.
void start_watcher() {
    std::thread([] {
        for (;;) {
            int watched = -1;
            {
                std::unique_lock lk(live().m);
                keeper().started.wait(lk, [] { return keeper().pidfd >= 0; });
                watched = keeper().pidfd;
            }
            pollfd ended{watched, POLLIN, 0};
            while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
            }
            std::lock_guard lk(live().m);
            if (keeper().pidfd == watched) replace_keeper();
        }
    }).detach();
}

// Under live().m: tells the keeper to keep (pid > 0) or forget (pid < 0) a
// group. A keeper that is gone is not told: the watcher replaces it with
// one told all that is kept by then.
void tell_keeper(std::int32_t pid) {
    Keeper& k = keeper();
    if (k.owner == ::getpid() && k.fd >= 0) send_record(k.fd, pid);
}

// Under live().m, before a child whose group must end with the editor
// starts.
void ensure_keeper() {
    if (keeper().owner != ::getpid() || keeper().fd < 0) start_keeper();
}

tl::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
    int p[2] = {-1, -1};
    if (::pipe2(p, O_CLOEXEC) != 0) return tl::unexpected(errno_text(errno));
    return std::make_pair(UniqueFd(p[0]), UniqueFd(p[1]));
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* env = std::getenv("PATH");
    std::string_view rest = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty or relative entry would mean the working folder.
        if (!dir.empty() && dir.front() == '/') {
            std::string cand(dir);
            if (cand.back() != '/') cand.push_back('/');
            cand.append(name);
            struct stat st {};
            if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

tl::expected<Child, std::string> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                              const SpawnOptions& opts) {
    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w, null_in, null_out;
    auto pipe_or_null = [&](bool piped, bool child_reads, UniqueFd& parent_end,
                            UniqueFd& child_end) -> tl::expected<int, std::string> {
        if (!piped) {
            UniqueFd& null = child_reads ? null_in : null_out;
            if (!null) null.reset(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!null) return tl::unexpected(errno_text(errno));
            return null.get();
        }
        auto p = make_pipe();
        if (!p) return tl::unexpected(p.error());
        if (child_reads) {
            child_end = std::move(p->first);
            parent_end = std::move(p->second);
        } else {
            parent_end = std::move(p->first);
            child_end = std::move(p->second);
        }
        return child_end.get();
    };
    ChildPlan plan;
    auto in = pipe_or_null(opts.pipe_stdin, true, in_w, in_r);
    if (!in) return tl::unexpected(in.error());
    auto out = pipe_or_null(opts.pipe_stdout, false, out_r, out_w);
    if (!out) return tl::unexpected(out.error());
    auto err = pipe_or_null(opts.pipe_stderr, false, err_r, err_w);
    if (!err) return tl::unexpected(err.error());
    plan.fds[0] = *in;
    plan.fds[1] = *out;
    plan.fds[2] = *err;
    auto report = make_pipe();
    if (!report) return tl::unexpected(report.error());
    plan.report = report->second.get();
    if (!opts.cwd.empty()) plan.cwd = opts.cwd.c_str();

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    plan.argv = argv.data();

    std::string path = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_on_path(program);
        if (!found) return tl::unexpected(errno_text(ENOENT));
        path = *found;
    }
    plan.path = path.c_str();

    pid_t pid = -1;
    int spawn_error = 0;
    Spawner::instance().run([&] {
        std::lock_guard lk(live().m);
        live().own();
        if (live().ended) {
            spawn_error = ECANCELED;
            return;
        }
        plan.parent = ::getpid();
        if (opts.group_ends_with_editor) ensure_keeper();
        void* stack = child_stack_top();
        if (!stack) {
            spawn_error = ENOMEM;
            return;
        }
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        // Returns once the child has run exec or ended.
        pid = ::clone(become_child, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
        const int clone_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (pid < 0) {
            spawn_error = clone_error;
            return;
        }
        ::setpgid(pid, pid);  // also here, so no kill of the group comes too early
        live().pids.insert(pid);
        if (opts.group_ends_with_editor) {
            live().kept.insert(pid);
            tell_keeper(pid);
        }
    });
    if (pid < 0) return tl::unexpected(errno_text(spawn_error));
    report->second.reset();
    int start_error = 0;
    const ssize_t n = read_some(report->first.get(), &start_error, sizeof start_error);
    if (n == static_cast<ssize_t>(sizeof start_error)) {
        forget(pid);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return tl::unexpected(errno_text(start_error));
    }

    Child c;
    c.pid_ = pid;
    c.stdin_ = std::move(in_w);
    c.stdout_ = std::move(out_r);
    c.stderr_ = std::move(err_r);
    return c;
}

void end_all_children() {
    std::lock_guard lk(live().m);
    live().own();
    live().ended = true;
    for (pid_t pid : live().pids) kill_process_tree(pid);
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      status_(std::exchange(o.status_, std::nullopt)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        this->~Child();
        new (this) Child(std::move(o));
    }
    return *this;
}

Child::~Child() {
    stdin_.reset();
    if (pid_ > 0 && !status_) {
        kill_tree();
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        forget(pid_);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

tl::expected<void, std::string> Child::wait_exited() {
    if (status_) return {};
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return tl::unexpected(errno_text(errno));
    }
    return {};
}

tl::expected<ExitStatus, std::string> Child::wait() {
    if (status_) return *status_;
    if (auto r = wait_exited(); !r) return tl::unexpected(r.error());
    forget(pid_);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) return tl::unexpected(errno_text(errno));
    }
    status_ = from_wait_status(st);
    return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return std::nullopt;
    forget(pid_);
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) status_ = from_wait_status(st);
    return status_;
}

tl::expected<std::optional<ExitStatus>, std::string> Child::poll() {
    if (status_) return status_;
    siginfo_t info{};
    int r = 0;
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
    }
    if (r != 0) return tl::unexpected(errno_text(errno));
    if (info.si_pid != pid_) return std::optional<ExitStatus>{};
    forget(pid_);
    int st = 0;
    pid_t w = 0;
    while ((w = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (w != pid_) return tl::unexpected(errno_text(errno));
    status_ = from_wait_status(st);
    return status_;
}

void Child::kill() {
    if (pid_ > 0 && !status_) kill_process(pid_);
}

void Child::kill_tree() {
    if (pid_ > 0 && !status_) kill_process_tree(pid_);
}

void read_bounded_lines(int fd, std::size_t max_line_bytes,
                        const std::function<void(std::string_view line, bool cut)>& on_line) {
    text::BoundedLineSplitter split(max_line_bytes);
    char buf[8192];
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        split.feed(std::string_view(buf, static_cast<std::size_t>(n)), on_line);
    }
    split.finish(on_line);
}

void read_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
    read_bounded_lines(fd, text::kMaxLineBytes, [&](std::string_view l, bool) {
        if (text::is_valid_utf8(l)) {
            on_line(l);
        } else {
            on_line(text::utf8_lossy(l));
        }
    });
}

struct PipeDrain::Shared {
    enum class Mode { All, Last, Each, Head, Tail } mode = Mode::All;
    UniqueFd fd;
    std::size_t keep = 0;
    LineFn fn;
    std::string text;
    std::deque<std::string> tail;
    std::vector<std::string> lines;

    // Counted at every read: a job's stall bound sees a child that writes.
    std::atomic<std::uint64_t>* activity = nullptr;
    bool overflowed = false;

    void on_line(std::string_view line) {
        if (mode == Mode::Each) {
            fn(line);
        } else {
            tail.emplace_back(line);
            while (tail.size() > keep) tail.pop_front();
        }
    }

    void run() {
        const bool by_line = mode == Mode::Last || mode == Mode::Each;
        text::BoundedLineSplitter split(text::kMaxLineBytes);
        auto mended = [this](std::string_view l, bool) {
            if (text::is_valid_utf8(l)) on_line(l);
            else on_line(text::utf8_lossy(l));
        };
        char buf[8192];
        for (;;) {
            ssize_t n = read_some(fd.get(), buf, sizeof buf);
            if (n <= 0) break;
            if (activity) activity->fetch_add(1, std::memory_order_relaxed);
            const std::string_view chunk(buf, static_cast<std::size_t>(n));
            if (by_line) split.feed(chunk, mended);
            else keep_bytes(chunk);
        }
        if (by_line) split.finish(mended);
        fd.reset();
        lines.assign(std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
        tail.clear();
    }

    void keep_bytes(std::string_view chunk) {
        if (mode == Mode::Tail) {
            text.append(chunk.substr(chunk.size() - std::min(chunk.size(), keep)));
            // Cut only now and then, so that the tail costs no copy per read.
            if (text.size() > 2 * keep) text.erase(0, text.size() - keep);
            return;
        }
        if (mode == Mode::Head && text.empty()) {
            chunk = text::trim_start_of(chunk, " \t\n\r\f\v");
        }
        const std::size_t room = keep - std::min(keep, text.size());
        if (mode == Mode::All && chunk.size() > room) overflowed = true;
        text.append(chunk.substr(0, room));
    }
};

PipeDrain PipeDrain::start(UniqueFd fd, int mode, std::size_t keep, LineFn fn, std::atomic<std::uint64_t>* activity) {
    PipeDrain d;
    d.s_ = std::make_unique<Shared>();
    d.s_->activity = activity;
    d.s_->mode = static_cast<Shared::Mode>(mode);
    d.s_->keep = keep;
    d.s_->fn = std::move(fn);
    d.s_->fd = std::move(fd);
    d.t_ = std::thread([s = d.s_.get()] { s->run(); });
    return d;
}

PipeDrain PipeDrain::all(UniqueFd fd, std::size_t max_bytes) {
    return start(std::move(fd), static_cast<int>(Shared::Mode::All), max_bytes, {});
}

PipeDrain PipeDrain::head(UniqueFd fd, std::size_t max_bytes) {
    return start(std::move(fd), static_cast<int>(Shared::Mode::Head), max_bytes, {});
}

PipeDrain PipeDrain::tail(UniqueFd fd, std::size_t max_bytes) {
    return start(std::move(fd), static_cast<int>(Shared::Mode::Tail), max_bytes, {});
}

PipeDrain PipeDrain::last_lines(UniqueFd fd, std::size_t n) {
    return start(std::move(fd), static_cast<int>(Shared::Mode::Last), n, {});
}

PipeDrain PipeDrain::each_line(UniqueFd fd, LineFn fn) {
    return start(std::move(fd), static_cast<int>(Shared::Mode::Each), 0, std::move(fn));
}

PipeDrain& PipeDrain::operator=(PipeDrain&& o) noexcept {
    if (this != &o) {
        join();
        s_ = std::move(o.s_);
        t_ = std::move(o.t_);
    }
    return *this;
}

// Defined here, where Shared is complete.
PipeDrain::PipeDrain() = default;
PipeDrain::PipeDrain(PipeDrain&&) noexcept = default;

PipeDrain::~PipeDrain() { join(); }

void PipeDrain::join() {
    if (t_.joinable()) t_.join();
}

const std::string& PipeDrain::text() const {
    static const std::string empty;
    return s_ ? s_->text : empty;
}

const std::vector<std::string>& PipeDrain::lines() const {
    static const std::vector<std::string> empty;
    return s_ ? s_->lines : empty;
}

bool PipeDrain::overflowed() const { return s_ && s_->overflowed; }

std::string PipeDrain::last_line() const {
    const auto& l = lines();
    return l.empty() ? std::string() : l.back();
}

tl::expected<void, std::string> write_all(int fd, std::string_view data) {
    // SIGPIPE is blocked on this thread for the write, and a SIGPIPE that the
    // write raised is taken back, so a reader that went away is only an error.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    int err = 0;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err == EPIPE) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
            timespec zero{};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) return tl::unexpected(errno_text(err));
    return {};
}

tl::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args,
                                                 std::optional<std::string> stdin_data) {
    // FFmpeg and ffprobe on the user's media, and their measurements: local
    // work that ends with its input.
    auto end = run_job({.program = program, .args = args, .bound = UntilCancel{}},
                       stdin_data ? std::optional<std::string_view>(*stdin_data) : std::nullopt);
    if (!end) return tl::unexpected(end.error());
    return Captured{end->status, std::move(end->out), std::move(end->err)};
}

tl::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args,
                                                 const CaptureLimits& limits) {
    auto end = run_job({.program = program, .args = args, .bound = TimeBound(limits.bound), .share = limits.share});
    if (!end) return tl::unexpected(end.error());
    return Captured{end->status, std::move(end->out), std::move(end->err), end->bound_hit};
}

}  // namespace cvt::platform

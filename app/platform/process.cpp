#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "text/utf8.h"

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

// Owns the spawn attribute objects for the length of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t fa{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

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
            if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
                return cand;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

tl::expected<Child, std::string> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                              const SpawnOptions& opts) {
    SpawnSetup su;
    UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
    auto pipe_or_null = [&](bool piped, int target, bool child_reads, UniqueFd& parent_end,
                            UniqueFd& child_end) -> tl::expected<void, std::string> {
        if (!piped) {
            posix_spawn_file_actions_addopen(&su.fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
            return {};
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
        // dup2 clears close-on-exec on the target only.
        posix_spawn_file_actions_adddup2(&su.fa, child_end.get(), target);
        return {};
    };
    if (auto r = pipe_or_null(opts.pipe_stdin, 0, true, in_w, in_r); !r) return tl::unexpected(r.error());
    if (auto r = pipe_or_null(opts.pipe_stdout, 1, false, out_r, out_w); !r) return tl::unexpected(r.error());
    if (auto r = pipe_or_null(opts.pipe_stderr, 2, false, err_r, err_w); !r) return tl::unexpected(r.error());
    // Descriptors another thread opened without close-on-exec must not leak
    // into the child either.
    posix_spawn_file_actions_addclosefrom_np(&su.fa, 3);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&su.fa, opts.cwd.c_str());

    // Own process group, so that the whole tree can be ended at once; default
    // signal handling and an empty mask whatever the parent set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&su.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&su.attr, 0);
    posix_spawnattr_setsigmask(&su.attr, &none);
    posix_spawnattr_setsigdefault(&su.attr, &all);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::string path = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_on_path(program);
        if (!found) return tl::unexpected(errno_text(ENOENT));
        path = *found;
    }
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &su.fa, &su.attr, argv.data(), environ);
    if (rc != 0) return tl::unexpected(errno_text(rc));

    Child c;
    c.pid_ = pid;
    c.stdin_ = std::move(in_w);
    c.stdout_ = std::move(out_r);
    c.stderr_ = std::move(err_r);
    return c;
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
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) return tl::unexpected(errno_text(errno));
    }
    status_ = from_wait_status(st);
    return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_) return status_;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) status_ = from_wait_status(st);
    return status_;
}

void Child::kill() {
    if (pid_ > 0 && !status_) kill_process(pid_);
}

void Child::kill_tree() {
    if (pid_ > 0 && !status_) kill_process_tree(pid_);
}

void read_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
    LineSplitter split;
    bool stopped = false;
    auto line = [&](std::string_view l) {
        if (stopped) return;
        if (!text::is_valid_utf8(l)) {
            stopped = true;
            return;
        }
        on_line(l);
    };
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        split.feed(std::string_view(buf, static_cast<std::size_t>(n)), line);
    }
    split.finish(line);
}

struct PipeDrain::Shared {
    enum class Mode { All, Last, Each } mode = Mode::All;
    UniqueFd fd;
    std::size_t keep = 0;
    LineFn fn;
    std::string text;
    std::deque<std::string> tail;
    std::vector<std::string> lines;
    bool stopped = false;  // a line was not valid UTF-8

    void on_line(std::string_view line) {
        if (stopped) return;
        if (!text::is_valid_utf8(line)) {
            stopped = true;
            return;
        }
        if (mode == Mode::Each) {
            fn(line);
        } else {
            tail.emplace_back(line);
            while (tail.size() > keep) tail.pop_front();
        }
    }

    void run() {
        LineSplitter split;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view chunk(buf, static_cast<std::size_t>(n));
            if (mode == Mode::All) {
                text.append(chunk);
            } else {
                split.feed(chunk, [this](std::string_view l) { on_line(l); });
            }
        }
        if (mode != Mode::All) split.finish([this](std::string_view l) { on_line(l); });
        fd.reset();
        lines.assign(std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
        tail.clear();
    }
};

PipeDrain PipeDrain::all(UniqueFd fd) {
    PipeDrain d;
    d.s_ = std::make_unique<Shared>();
    d.s_->mode = Shared::Mode::All;
    d.s_->fd = std::move(fd);
    d.t_ = std::thread([s = d.s_.get()] { s->run(); });
    return d;
}

PipeDrain PipeDrain::last_lines(UniqueFd fd, std::size_t n) {
    PipeDrain d;
    d.s_ = std::make_unique<Shared>();
    d.s_->mode = Shared::Mode::Last;
    d.s_->keep = n;
    d.s_->fd = std::move(fd);
    d.t_ = std::thread([s = d.s_.get()] { s->run(); });
    return d;
}

PipeDrain PipeDrain::each_line(UniqueFd fd, LineFn fn) {
    PipeDrain d;
    d.s_ = std::make_unique<Shared>();
    d.s_->mode = Shared::Mode::Each;
    d.s_->fn = std::move(fn);
    d.s_->fd = std::move(fd);
    d.t_ = std::thread([s = d.s_.get()] { s->run(); });
    return d;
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
    SpawnOptions o;
    o.pipe_stdin = stdin_data.has_value();
    auto child = Child::spawn(program, args, o);
    if (!child) return tl::unexpected(child.error());
    auto out = PipeDrain::all(child->take_stdout());
    auto err = PipeDrain::all(child->take_stderr());
    if (stdin_data) {
        UniqueFd in = child->take_stdin();
        (void)write_all(in.get(), *stdin_data);  // a child that stops reading early is its own business
    }
    out.join();
    err.join();
    auto st = child->wait();
    if (!st) return tl::unexpected(st.error());
    return Captured{*st, out.text(), err.text()};
}

}  // namespace cvt::platform

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/job.h"
#include "platform/process.h"
#include "support/proc_inspect.h"

using namespace cvt::platform;

namespace {

using cvt::test::child_pids;
using cvt::test::ends_soon;
using cvt::test::proc_state;

// A child with both outputs on /dev/null and no bound of its own: each test
// ends it or waits for it.
tl::expected<Job, std::string> quiet(std::string program, std::vector<std::string> args) {
    return Job::start({.program = std::move(program),
                       .args = std::move(args),
                       .bound = UntilCancel{},
                       .out = JobOutput::null(),
                       .err = JobOutput::null()});
}

tl::expected<Job, std::string> sh(const std::string& script, JobOutput out, JobOutput err) {
    return Job::start({.program = "sh",
                       .args = {"-c", script},
                       .bound = UntilCancel{},
                       .out = std::move(out),
                       .err = std::move(err)});
}

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs `body` as the first process of a space of process numbers of its own
// (a user namespace lets anyone make one), where a number can be chosen for
// a new process, as a busy machine's wrapping numbers would give it, and
// where every orphan comes to `body` to be reaped. Answers what body found
// wrong, empty when nothing.
std::string in_own_process_numbers(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "pipe: " + std::string(std::strerror(errno));
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(report[0]);
        auto fail = [&](const std::string& step) {
            const std::string why = step + ": " + std::strerror(errno);
            (void)!::write(report[1], why.data(), why.size());
            ::_exit(1);
        };
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) fail("unshare");
        if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + gid + " 1"))
            fail("the namespace's ids");
        const pid_t first = ::fork();
        if (first == 0) {
            // A /proc of the new numbers, seen by this namespace alone.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                fail("mount /proc");
            const std::string found = body();
            (void)!::write(report[1], found.data(), found.size());
            ::_exit(0);
        }
        int st = 0;
        ::waitpid(first, &st, 0);
        ::_exit(WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 2);
    }
    ::close(report[1]);
    std::string found = read_to_end(report[0]);
    ::close(report[0]);
    int st = 0;
    ::waitpid(outer, &st, 0);
    if (found.empty() && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) found = "the namespace's first process failed";
    return found;
}

// A process of the user's on number `pid`, the leader of its own group as a
// terminal's job or another program's encoder is. 0 when the number could
// not be had.
pid_t place_process_on(pid_t pid) {
    // What the child's group killer left of its group has come here to be
    // reaped; until it is, the number is the group's.
    while (::waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
    }
    if (!write_text("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1))) return 0;
    const pid_t placed = ::fork();
    if (placed == 0) {
        ::setpgid(0, 0);
        for (;;) ::pause();
    }
    if (placed != pid) {
        ::kill(placed, SIGKILL);
        ::waitpid(placed, nullptr, 0);
        errno = EADDRINUSE;
        return 0;
    }
    return placed;
}

// How a process of this namespace ended: it is sent SIGTERM, which it dies
// of unless a SIGKILL reached it first. An orphan is this process's to reap
// once its parent has gone.
int end_signal_of(pid_t pid) {
    ::kill(pid, SIGTERM);
    int st = 0;
    const auto until = std::chrono::steady_clock::now() + cvt::test::scaled(std::chrono::seconds(10));
    for (;;) {
        if (::waitpid(pid, &st, 0) == pid) return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        if (errno != EINTR && errno != ECHILD) return 0;
        if (std::chrono::steady_clock::now() > until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The children of `editor` that are none of its jobs: its keeper.
std::vector<pid_t> keepers_of(pid_t editor, const std::vector<pid_t>& jobs) {
    std::vector<pid_t> out;
    for (pid_t c : child_pids(editor))
        if (std::find(jobs.begin(), jobs.end(), c) == jobs.end()) out.push_back(c);
    return out;
}

}  // namespace

TEST(Process, CapturesBothOutputsAndExitCode) {
    auto r = run_captured("sh", {"-c", "printf 'a b\\n'; printf 'err\\n' >&2; exit 3", "ignored-$0"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "a b\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.success());
}

TEST(Process, ArgumentsAreNotSplitOrInterpreted) {
    auto r = run_captured("printf", {"%s|", "two words", "$HOME", "*", "semi;colon"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "two words|$HOME|*|semi;colon|");
}

TEST(Process, StdinIsClosedUnlessWritten) {
    auto r = run_captured("cat", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "");
    std::string big(1 << 20, 'x');  // more than a pipe holds: writer and readers must overlap
    auto w = run_captured("cat", {}, big);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->out.size(), big.size());
}

TEST(Process, MissingProgramIsASpawnError) {
    auto r = run_captured("corvanta-no-such-program", {});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    auto abs = quiet("/nonexistent/prog", {});
    EXPECT_FALSE(abs);
}

TEST(Process, PathSearchSkipsTheWorkingFolder) {
    char tmpl[] = "/tmp/cvt-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string planted = dir + "/corvanta-planted-tool";
    { std::ofstream(planted) << "#!/bin/sh\necho planted\n"; }
    ::chmod(planted.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    ::setenv("PATH", (":.:" + saved).c_str(), 1);  // empty and relative entries both mean "here"
    EXPECT_FALSE(find_on_path("corvanta-planted-tool"));
    EXPECT_FALSE(run_captured("corvanta-planted-tool", {}));
    ::setenv("PATH", (dir + ":" + saved).c_str(), 1);
    EXPECT_EQ(find_on_path("corvanta-planted-tool"), planted);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(::chdir(cwd), 0);
    std::remove(planted.c_str());
    ::rmdir(dir.c_str());
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
    auto c = quiet("sleep", {"5"});
    ASSERT_TRUE(c);
    EXPECT_EQ(::getpgid(c->pid()), c->pid());
    c->kill_tree();
    auto st = c->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status.signal, SIGKILL);
    EXPECT_EQ(proc_state(c->pid()), 0) << "reaped";
}

TEST(Process, KillTreeEndsChildAndGrandchild) {
    // The shell starts a grandchild, reports its pid and waits for it.
    auto c = sh("sleep 60 & echo $!; wait", JobOutput::last_lines(1), JobOutput::null());
    ASSERT_TRUE(c);
    // The grandchild appears among the shell's children once it is started.
    pid_t grandchild = 0;
    for (int i = 0; i < 300 && grandchild == 0; ++i) {
        std::ifstream f("/proc/" + std::to_string(c->pid()) + "/task/" + std::to_string(c->pid()) + "/children");
        f >> grandchild;
        if (grandchild == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(grandchild, 0);
    ChildRef ref = c->ref();
    // Killed from another thread while the owner waits, as a cancel does.
    std::thread killer([ref] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill_process_tree(ref.pid);
    });
    auto st = c->wait();
    killer.join();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status.signal, SIGKILL);
    EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid = 0;
    {
        auto c = quiet("sleep", {"60"});
        ASSERT_TRUE(c);
        pid = c->pid();
    }
    EXPECT_EQ(proc_state(pid), 0);
}

// The parent-death signal follows the thread that forked, not the process:
// a child started from a thread that has since ended lives on, and one whose
// editor dies goes with it.
TEST(Process, ChildOutlivesTheThreadThatStartedItButNotTheEditor) {
    std::optional<Job> child;
    std::thread([&] {
        auto c = quiet("sleep", {"30"});
        ASSERT_TRUE(c);
        child = std::move(*c);
    }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(child);
    EXPECT_EQ(::kill(child->pid(), 0), 0);
    // The grandchild of a forked test process: the fork plays the editor.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t editor = ::fork();
    ASSERT_GE(editor, 0);
    if (editor == 0) {
        auto c = quiet("sleep", {"30"});
        pid_t p = c ? c->pid() : 0;
        (void)!::write(pipe_fds[1], &p, sizeof p);
        ::pause();
        ::_exit(0);
    }
    pid_t grandchild = 0;
    ASSERT_EQ(::read(pipe_fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_GT(grandchild, 0);
    ::kill(editor, SIGKILL);
    ::waitpid(editor, nullptr, 0);
    EXPECT_TRUE(ends_soon(grandchild, std::chrono::seconds(1)));
}

TEST(Process, EndAllChildrenEndsEveryTreeAndRefusesNewOnes) {
    pid_t worker = ::fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
        auto a = quiet("sleep", {"30"});
        auto b = sh("sleep 30 & wait", JobOutput::null(), JobOutput::null());
        if (!a || !b) ::_exit(2);
        end_all_children();
        auto sa = a->wait(), sb = b->wait();
        auto refused = quiet("true", {});
        ::_exit(sa && sa->status.signal == SIGKILL && sb && sb->status.signal == SIGKILL && !refused ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(worker, &st, 0), worker);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(Process, DrainsKeepLastLines) {
    auto end = run_job({.program = "sh",
                        .args = {"-c", "for i in $(seq 1 20); do echo line$i; done; printf 'tail\\r\\n'; printf x >&2"},
                        .bound = UntilCancel{},
                        .out = JobOutput::last_lines(12),
                        .err = JobOutput::last_lines(1)});
    ASSERT_TRUE(end);
    ASSERT_EQ(end->out_lines.size(), 12u);
    EXPECT_EQ(end->out_lines.front(), "line10");
    EXPECT_EQ(end->out_lines.back(), "tail");
    EXPECT_EQ(end->err_lines, std::vector<std::string>{"x"});  // a last line without its line break still counts
}

// The last line is the last one written, whatever came before it: a line cut
// at the cap inside a character, or one that is not UTF-8, hides nothing.
TEST(Process, LineDrainsHandOnEveryLineMadeValid) {
    const std::string cut_line = std::string(65535, 'a');  // the "ñ" after it does not fit
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> last_two;
    } cases[] = {
        {"a character across the cap",
         "head -c 65535 /dev/zero | tr '\\0' a; printf '\\303\\261b\\nERROR: último\\n'",
         {cut_line, "ERROR: último"}},
        {"a line that is not UTF-8, then another",
         "printf 'ERROR: uno\\nruta \\377\\nERROR: dos\\n'",
         {"ruta \xEF\xBF\xBD", "ERROR: dos"}},
        {"the last line not UTF-8",
         "printf 'ERROR: uno\\nERROR: ruta \\377'",
         {"ERROR: uno", "ERROR: ruta \xEF\xBF\xBD"}},
        // 2 MB after the bad line: the drain must go on reading or the child blocks.
        {"megabytes after a bad line",
         "printf 'bad\\377\\nafter\\n'; head -c 2000000 /dev/zero | tr '\\0' z",
         {"after", std::string(65536, 'z')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        auto child =
            sh(c.script, JobOutput::each_line([&](std::string_view l) { seen.emplace_back(l); }), JobOutput::null());
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->wait());
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), c.last_two);

        auto again = sh("{ " + c.script + "; } >&2", JobOutput::null(), JobOutput::last_lines(1));
        ASSERT_TRUE(again);
        auto last = again->wait();
        ASSERT_TRUE(last);
        ASSERT_FALSE(last->err_lines.empty());
        EXPECT_EQ(last->err_lines.back(), c.last_two.back());
    }
}

TEST(Process, HeadDrainKeepsTheStartAfterLeadingBlanksAndReadsTheRest) {
    struct Case {
        const char* script;
        std::size_t keep;
        std::string kept;
    } cases[] = {
        {"printf '  \\n\\t abc def'", 5, "abc d"},
        {"printf 'short'", 100, "short"},
        {"printf ' \\n '", 10, ""},
        // Megabytes of blanks, then megabytes of text: nothing stalls, little is kept.
        {"head -c 3000000 /dev/zero | tr '\\0' ' '; printf 'ERROR: x'; head -c 3000000 /dev/zero", 8, "ERROR: x"},
    };
    for (const auto& c : cases) {
        auto child = sh("{ " + std::string(c.script) + "; } >&2", JobOutput::null(), JobOutput::head(c.keep));
        ASSERT_TRUE(child) << c.script;
        auto st = child->wait();
        ASSERT_TRUE(st && st->status.success()) << c.script;
        EXPECT_EQ(st->err, c.kept) << c.script;
    }
}

// The keeper holds the group of every child that runs and of none that has
// been reaped: a process given a reaped child's number survives the
// editor's kill, and what the running children started does not, also
// after someone killed the keeper.
TEST(Process, TheKeeperEndsOnlyTheGroupsOfChildrenNotYetReaped) {
    enum class Steps { first_child, many_children, reaped_before_next, keeper_killed };
    const struct {
        const char* name;
        Steps steps;
    } cases[] = {
        {"the first child, reaped", Steps::first_child},
        {"many children, the first and the last reaped", Steps::many_children},
        {"a child reaped before the next starts", Steps::reaped_before_next},
        {"the keeper killed while a child runs", Steps::keeper_killed},
    };
    for (const auto& c : cases) {
        const std::string found = in_own_process_numbers([&]() -> std::string {
            int told[2];
            if (::pipe(told) != 0) return "pipe";
            const pid_t editor = ::fork();
            if (editor == 0) {
                ::close(told[0]);
                std::vector<Job> running;
                std::vector<pid_t> reaped, jobs, helpers;
                auto reap_one = [&] {
                    auto done = quiet("true", {});
                    if (!done || !done->wait()) ::_exit(3);
                    reaped.push_back(done->pid());
                };
                // A child whose helper has no parent-death signal: only the
                // keeper ends it.
                auto start_one = [&] {
                    auto j = quiet("sh", {"-c", "sleep 60 & exec sleep 61"});
                    if (!j) ::_exit(3);
                    jobs.push_back(j->pid());
                    running.push_back(std::move(*j));
                };
                switch (c.steps) {
                    case Steps::first_child: reap_one(); break;
                    case Steps::many_children:
                        for (int i = 0; i < 3; ++i) start_one();
                        for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
                            running[i].kill_tree();
                            if (!running[i].wait()) ::_exit(3);
                            reaped.push_back(running[i].pid());
                        }
                        break;
                    case Steps::reaped_before_next:
                    case Steps::keeper_killed:
                        reap_one();
                        start_one();
                        break;
                }
                for (auto& j : running) {
                    if (std::find(reaped.begin(), reaped.end(), j.pid()) != reaped.end()) continue;
                    std::vector<pid_t> started;
                    for (int i = 0; i < 500 && started.empty(); ++i) {
                        started = child_pids(j.pid());
                        if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    if (started.empty()) ::_exit(3);
                    helpers.push_back(started.front());
                }
                std::ostringstream out;
                for (const auto* list : {&reaped, &jobs, &helpers}) {
                    out << list->size();
                    for (pid_t p : *list) out << ' ' << p;
                    out << '\n';
                }
                const std::string text = out.str();
                (void)!::write(told[1], text.data(), text.size());
                ::close(told[1]);
                for (;;) ::pause();
            }
            ::close(told[1]);
            std::istringstream in(read_to_end(told[0]));
            ::close(told[0]);
            std::vector<pid_t> lists[3];
            for (auto& list : lists) {
                std::size_t n = 0;
                in >> n;
                for (pid_t p = 0; n-- > 0 && in >> p;) list.push_back(p);
            }
            const auto& [reaped, jobs, helpers] = lists;
            if (!in) return "the editor told nothing";
            auto keepers = keepers_of(editor, jobs);
            if (keepers.size() != 1) return "keepers: " + std::to_string(keepers.size());
            if (c.steps == Steps::keeper_killed) {
                const pid_t first = keepers.front();
                ::kill(first, SIGKILL);
                // Reaped and replaced at once, not at the next child.
                const auto until = std::chrono::steady_clock::now() + cvt::test::scaled(std::chrono::seconds(5));
                do {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    keepers = keepers_of(editor, jobs);
                } while (!(keepers.size() == 1 && keepers.front() != first) &&
                         std::chrono::steady_clock::now() < until);
                if (proc_state(first) != 0) return "the killed keeper was not reaped";
                if (keepers.size() != 1 || keepers.front() == first) return "the keeper was not replaced";
            }
            std::vector<pid_t> placed;
            for (pid_t r : reaped) {
                placed.push_back(place_process_on(r));
                if (placed.back() == 0)
                    return "no process could be placed on " + std::to_string(r) + ": " + std::strerror(errno);
            }
            ::kill(editor, SIGKILL);
            ::waitpid(editor, nullptr, 0);
            // The keeper is this process's now: once it has ended, it has
            // sent every kill it was going to.
            ::waitpid(keepers.front(), nullptr, 0);
            std::string wrong;
            for (pid_t p : placed)
                if (end_signal_of(p) != SIGTERM)
                    wrong += "the process on reaped number " + std::to_string(p) + " was killed; ";
            for (pid_t h : helpers)
                if (end_signal_of(h) != SIGKILL) wrong += "a running child's helper outlived the editor; ";
            return wrong;
        });
        EXPECT_EQ(found, "") << c.name;
    }
}

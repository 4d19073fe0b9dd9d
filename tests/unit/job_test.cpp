// The one way a child runs: its bound ends a hostile child with its whole
// group, never an honest one that keeps working, and its cancel slot ends
// the group from another thread.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/job.h"
#include "support/proc_inspect.h"
#include "support/time_scale.h"

using namespace cvt::platform;
using namespace std::chrono_literals;
using cvt::test::ends_soon;
using cvt::test::scaled;

namespace {

// Seconds as sh's sleep reads them.
std::string secs(std::chrono::milliseconds d) { return std::to_string(static_cast<double>(d.count()) / 1000.0); }

// A script's first line is the process number of the helper it started.
struct FirstLine {
    std::mutex m;
    std::optional<pid_t> helper;
    JobOutput output() {
        return JobOutput::each_line([this](std::string_view line) {
            std::lock_guard lk(m);
            if (!helper) helper = static_cast<pid_t>(std::stol(std::string(line)));
        });
    }
    pid_t get() {
        std::lock_guard lk(m);
        return helper.value_or(0);
    }
};

}  // namespace

TEST(Job, ABoundEndsASilentChildWithItsGroup) {
    const auto bound = scaled(400ms);
    struct Case {
        const char* name;
        JobBound bound;
    } cases[] = {
        {"time", TimeBound(bound)},
        {"stall", StallBound{bound}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstLine first;
        const auto t0 = std::chrono::steady_clock::now();
        // Says one thing, then nothing for ever, a helper holding the pipes.
        auto end = run_job({.program = "sh",
                            .args = {"-c", "sleep 600 & echo $!; wait"},
                            .bound = std::move(c.bound),
                            .out = first.output(),
                            .err = JobOutput::null()});
        ASSERT_TRUE(end) << end.error();
        EXPECT_TRUE(end->bound_hit);
        EXPECT_EQ(end->status.signal, SIGKILL);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, bound);
        ASSERT_NE(first.get(), 0);
        EXPECT_TRUE(ends_soon(first.get()));
    }
}

TEST(Job, AStallBoundNeverCutsAChildThatKeepsWorking) {
    const auto bound = scaled(600ms);
    const auto step = scaled(150ms);
    const std::string beats = "i=0; while [ $i -lt 10 ]; do sleep " + secs(step) + "; ";
    const auto folder = std::filesystem::temp_directory_path() / ("cvt-job-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "growing";
    struct Case {
        const char* name;
        std::string script;
        StallBound bound;
    } cases[] = {
        // Two and a half times its bound in all, a line at a time.
        {"lines on its output", beats + "echo $i; i=$((i+1)); done", StallBound{bound}},
        // Silent on both pipes, its file growing: the measure is its progress.
        {"a file that grows", beats + "printf x >> '" + file.string() + "'; i=$((i+1)); done",
         StallBound{bound,
                    [file] {
                        std::error_code ec;
                        const auto n = std::filesystem::file_size(file, ec);
                        return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
                    }}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto end = run_job({.program = "sh",
                            .args = {"-c", c.script},
                            .bound = std::move(c.bound),
                            .out = JobOutput::all(4096),
                            .err = JobOutput::tail(4096)});
        ASSERT_TRUE(end) << end.error();
        EXPECT_FALSE(end->bound_hit);
        EXPECT_TRUE(end->status.success()) << end->status.signal;
    }
    std::filesystem::remove_all(folder);
}

// A bound that reaches the child alone leaves what it started running: the
// browser an opener started is the user's.
TEST(Job, ABoundForTheChildAloneLeavesWhatItStarted) {
    FirstLine first;
    // The helper's outputs go elsewhere, as a browser's would.
    auto end = run_job({.program = "sh",
                        .args = {"-c", "sleep 600 >/dev/null 2>&1 & echo $!; wait"},
                        .bound = TimeBound(scaled(300ms), TimeBound::Reach::ChildAlone),
                        .out = first.output(),
                        .err = JobOutput::null()});
    ASSERT_TRUE(end) << end.error();
    EXPECT_TRUE(end->bound_hit);
    ASSERT_NE(first.get(), 0);
    EXPECT_EQ(::kill(first.get(), 0), 0) << "the helper lives on";
    ::kill(first.get(), SIGKILL);
}

TEST(Job, ACancelThroughTheSlotEndsTheGroupAndTheSlotIsLetGoBeforeTheReap) {
    std::mutex m;
    std::optional<ChildRef> slot;
    std::vector<bool> told;  // true: a child was put in; false: taken out
    FirstLine first;
    std::atomic<bool> started{false};
    auto job = Job::start({.program = "sh",
                           .args = {"-c", "sleep 600 & echo $!; wait"},
                           .bound = UntilCancel{},
                           .out = first.output(),
                           .err = JobOutput::null(),
                           .share = [&](std::optional<ChildRef> child) {
                               std::lock_guard lk(m);
                               slot = child;
                               told.push_back(child.has_value());
                               if (child) started = true;
                           }});
    ASSERT_TRUE(job) << job.error();
    ASSERT_TRUE(started);
    std::thread canceller([&] {
        while (first.get() == 0) std::this_thread::sleep_for(5ms);
        std::lock_guard lk(m);
        if (slot) kill_process_tree(slot->pid);
    });
    auto end = job->wait();
    canceller.join();
    ASSERT_TRUE(end) << end.error();
    EXPECT_FALSE(end->bound_hit);
    EXPECT_EQ(end->status.signal, SIGKILL);
    EXPECT_TRUE(ends_soon(first.get()));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(slot);
}

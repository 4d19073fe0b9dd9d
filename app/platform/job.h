#pragma once
// The one way the editor runs a child: its argument vector, its outputs
// drained at once and kept within bounds, a bound it cannot outlive (a time,
// a stall, or the end of its input with a cancel as the way out), the slot a
// cancel on another thread reaches it through, and its reap. Nothing outside
// this layer starts a process by itself.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "io/unique_fd.h"
#include "platform/child_ref.h"
#include "platform/process.h"

namespace cvt::platform {

using JobClock = std::chrono::steady_clock;

// The child's whole time; its process group is ended when it passes.
struct TimeBound {
    // Whom the bound ends: the group, or the child alone when what it starts
    // belongs to the user once started (a browser).
    enum class Reach { Group, ChildAlone };
    explicit TimeBound(JobClock::duration d, Reach r = Reach::Group) : limit(d), reach(r) {}
    JobClock::duration limit;
    Reach reach;
};

// No sign of work for `limit`: no read from an output the job drains, no
// progressed() from a caller that reads a pipe itself, and no change in what
// `measure` answers (asked twice a second; the size of what the child writes).
struct StallBound {
    JobClock::duration limit;
    std::function<std::uint64_t()> measure{};        // none: output alone counts
    std::function<void(std::uint64_t)> on_growth{};  // each new figure, on the watching thread
};

// Local work on the user's own media, or a conversation the user holds open:
// no time bound; it ends with its input, and its cancel slot is the way out.
struct UntilCancel {};

// A child given its bounds on its own command line, which its caller also
// watches (curl: its connect and total times, its speed limit; an upload's
// stall counted on what the peer acknowledged): the job adds none.
struct BoundByArguments {};

// Required: TimeBound cannot be made empty, so a job without a bound does not
// compile.
using JobBound = std::variant<TimeBound, StallBound, UntilCancel, BoundByArguments>;

// What becomes of one output of the child.
struct JobOutput {
    enum class Kind { Null, Pipe, All, Head, Tail, LastLines, EachLine };
    Kind kind = Kind::Null;
    std::size_t keep = 0;
    std::function<void(std::string_view)> on_line;

    static JobOutput null() { return {}; }
    // The caller reads it (take_stdout/take_stderr) and calls progressed().
    static JobOutput pipe() { return {Kind::Pipe, 0, {}}; }
    // The first max_bytes bytes; the rest read and dropped.
    static JobOutput all(std::size_t max_bytes) { return {Kind::All, max_bytes, {}}; }
    // As all(), after any leading ASCII white space.
    static JobOutput head(std::size_t max_bytes) { return {Kind::Head, max_bytes, {}}; }
    // The last max_bytes bytes (up to twice as many).
    static JobOutput tail(std::size_t max_bytes) { return {Kind::Tail, max_bytes, {}}; }
    // The last n lines, each cut and made valid UTF-8 as read_lines does.
    static JobOutput last_lines(std::size_t n) { return {Kind::LastLines, n, {}}; }
    // Each line, as read_lines hands it on, on the drain's thread.
    static JobOutput each_line(std::function<void(std::string_view)> fn) { return {Kind::EachLine, 0, std::move(fn)}; }
};

struct JobSpec {
    std::string program;  // without a "/": looked for with find_on_path
    std::vector<std::string> args;
    JobBound bound;
    JobOutput out = JobOutput::all(kCapturedOutputBytes);
    JobOutput err = JobOutput::tail(kCapturedErrorBytes);
    bool input = false;  // a pipe the caller writes (take_stdin); else /dev/null
    std::string cwd{};   // empty: the editor's
    // The cancel slot: told the child once it runs and none before it is
    // reaped, so a kill from another thread never reaches a reused process
    // number. A slot that was cancelled already ends the child it is told.
    std::function<void(std::optional<ChildRef>)> share{};
};

struct JobEnd {
    ExitStatus status;
    std::string out, err;                           // All, Head, Tail
    std::vector<std::string> out_lines, err_lines;  // LastLines, oldest first
    bool out_overflowed = false;                    // All: more came than was kept
    bool bound_hit = false;                         // ended at its time or stall bound
};

class Job {
public:
    // The error is the system's description of why it could not start.
    static tl::expected<Job, std::string> start(JobSpec request);

    Job();
    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    // A job not waited for is ended with its group, drained and reaped.
    ~Job();

    pid_t pid() const;
    ChildRef ref() const;

    // The pipes the request asked for; each can be taken once.
    UniqueFd take_stdin();
    UniqueFd take_stdout();
    UniqueFd take_stderr();

    // A sign of work the caller saw on a pipe it reads itself.
    void progressed();
    // Ends the child's process group now (a stop from its owner).
    void kill_tree();

    // Waits for the drained outputs to end and for the child to exit, lets go
    // of the bound and of the cancel slot, then reaps it. A pipe the caller
    // took should be closed first, or a child that waits on it never ends.
    tl::expected<JobEnd, std::string> wait();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Starts the job, writes `input` (when given) to its standard input and
// closes it (a child that stops reading early is its own business), and
// waits for it.
tl::expected<JobEnd, std::string> run_job(JobSpec request, std::optional<std::string_view> input = std::nullopt);

}  // namespace cvt::platform

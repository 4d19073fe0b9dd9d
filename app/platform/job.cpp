/*
 * Runs a child process with an optional bound on its time or its silence, and collects its output.
 * Job::start spawns the child, shares its reference, arms a watch thread and then starts the
 * drains that read the pipes. wait() undoes this in a strict order: drains joined, child seen to
 * exit, watch stopped, reference withdrawn, child reaped. The kills depend on that order, since a
 * pid stays reserved only until its process is reaped.
 */
#include "platform/job.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace cvt::platform {

namespace {

// How often a stall bound looks for a sign of work.
constexpr auto kStallLook = std::chrono::milliseconds(500);

// Null has no pipe to read, and a Pipe is left for the caller to take.
bool drained(const JobOutput& o) { return o.kind != JobOutput::Kind::Null && o.kind != JobOutput::Kind::Pipe; }

}  // namespace

// Lives on the heap behind Job's pointer, so the watch thread and the drains can keep addresses
// into it while the Job is moved.
struct Job::State {
    Child child;
    std::function<void(std::optional<ChildRef>)> share;
    bool shared = false;
    // Any change in this count is a sign of work to a stall bound. The drains are given its
    // address, and as it is declared before them it outlives them.
    std::atomic<std::uint64_t> activity{0};
    PipeDrain out, err;
    JobOutput::Kind out_kind = JobOutput::Kind::Null, err_kind = JobOutput::Kind::Null;
    bool waited = false;

    std::mutex m;
    std::condition_variable cv;
    bool disarmed = false;
    bool fired = false;
    std::thread watch;

    ~State() {
        // A job dropped without a finished wait() is killed first: the drains end only when the
        // pipes' writers are gone, so joining them before the kill could block.
        if (!waited) {
            child.kill_tree();
            out.join();
            err.join();
        }
        disarm();
        unshare();
        // The child's own guard reaps it.
    }

    void unshare() {
        if (!shared) return;
        // Cleared before the call, so the holder is told only once that the child is gone, whether
        // by wait() or by the destructor.
        shared = false;
        share(std::nullopt);
    }

    void disarm() {
        {
            std::lock_guard lk(m);
            disarmed = true;
        }
        cv.notify_all();
        // Joining makes sure the watch thread no longer uses this state or the pid. A second call
        // finds nothing to join.
        if (watch.joinable()) watch.join();
    }

    // Under m, so a job that let go of the bound is never killed by it.
    void fire(pid_t pid, bool group = true) {
        fired = true;
        if (group) kill_process_tree(pid);
        else kill_process(pid);
    }

    // Starts at most one watch thread; a bound of neither kind below leaves the child unwatched.
    void arm(JobBound bound) {
        const pid_t pid = child.pid();
        if (auto* t = std::get_if<TimeBound>(&bound)) {
            const auto until = JobClock::now() + t->limit;
            const bool group = t->reach == TimeBound::Reach::Group;
            watch = std::thread([this, pid, until, group] {
                std::unique_lock lk(m);
                if (!cv.wait_until(lk, until, [this] { return disarmed; })) fire(pid, group);
            });
        } else if (auto* st = std::get_if<StallBound>(&bound)) {
            watch = std::thread([this, pid, b = std::move(*st)] {
                auto last_sign = JobClock::now();
                std::uint64_t seen_activity = activity.load(std::memory_order_relaxed);
                std::uint64_t seen_size = b.measure ? b.measure() : 0;
                // A limit under 500 ms is looked at as often as the limit itself: 200 ms gives a
                // look every 200 ms.
                const auto look = std::min<JobClock::duration>(kStallLook, b.limit);
                std::unique_lock lk(m);
                while (!cv.wait_for(lk, look, [this] { return disarmed; })) {
                    // The callbacks run without the lock, so disarm() can set its flag meanwhile.
                    // They run on the watch thread, which disarm() joins, so a callback must not
                    // wait for the job itself.
                    lk.unlock();
                    const auto now = JobClock::now();
                    const std::uint64_t a = activity.load(std::memory_order_relaxed);
                    const std::uint64_t size = b.measure ? b.measure() : 0;
                    // A sign is dated by the look that finds it. With a 2 s limit, one made just
                    // after the look at 0.5 s counts from 1.0 s, and the kill comes at about 3 s.
                    if (a != seen_activity || size != seen_size) last_sign = now;
                    // Any change of size is reported, a smaller one too.
                    if (size != seen_size && b.on_growth) b.on_growth(size);
                    seen_activity = a;
                    seen_size = size;
                    lk.lock();
                    // The job may have ended while the lock was free; without this second test the
                    // kill could follow a disarm.
                    if (disarmed) return;
                    if (now - last_sign < b.limit) continue;
                    fire(pid);
                    return;
                }
            });
        }
    }

    PipeDrain drain(UniqueFd fd, JobOutput& o) {
        using K = JobOutput::Kind;
        // The numbers are PipeDrain's modes: All, Last, Each, Head, Tail.
        switch (o.kind) {
            case K::All: return PipeDrain::start(std::move(fd), 0, o.keep, {}, &activity);
            case K::LastLines: return PipeDrain::start(std::move(fd), 1, o.keep, {}, &activity);
            case K::EachLine: return PipeDrain::start(std::move(fd), 2, 0, std::move(o.on_line), &activity);
            case K::Head: return PipeDrain::start(std::move(fd), 3, o.keep, {}, &activity);
            case K::Tail: return PipeDrain::start(std::move(fd), 4, o.keep, {}, &activity);
            case K::Null:
            case K::Pipe: break;
        }
        return {};
    }
};

tl::expected<Job, std::string> Job::start(JobSpec request) {
    SpawnOptions o;
    o.pipe_stdin = request.input;
    o.pipe_stdout = request.out.kind != JobOutput::Kind::Null;
    o.pipe_stderr = request.err.kind != JobOutput::Kind::Null;
    o.cwd = request.cwd;
    // Only a time bound sets this; with other bounds the default of SpawnOptions stands.
    if (auto* t = std::get_if<TimeBound>(&request.bound))
        o.group_ends_with_editor = t->reach == TimeBound::Reach::Group;
    auto child = Child::spawn(request.program, request.args, o);
    if (!child) return tl::unexpected(child.error());
    Job j;
    State& s = *j.s_;
    s.child = std::move(*child);
    s.out_kind = request.out.kind;
    s.err_kind = request.err.kind;
    // The reference is handed out before the bound is armed, so a cancel from another thread can
    // reach the child from the start.
    if (request.share) {
        s.share = std::move(request.share);
        s.shared = true;
        s.share(s.child.ref());
    }
    s.arm(std::move(request.bound));
    // The drains start after the bound, so a grandchild holding a pipe open
    // goes with the group at the bound as well.
    if (drained(request.out)) s.out = s.drain(s.child.take_stdout(), request.out);
    if (drained(request.err)) s.err = s.drain(s.child.take_stderr(), request.err);
    return j;
}

Job::Job() : s_(std::make_unique<State>()) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

pid_t Job::pid() const { return s_ ? s_->child.pid() : 0; }
ChildRef Job::ref() const { return ChildRef{pid()}; }

UniqueFd Job::take_stdin() { return s_ ? s_->child.take_stdin() : UniqueFd(); }
UniqueFd Job::take_stdout() {
    // A drained stream's descriptor already belongs to its drain, so only a Pipe stream can be
    // taken.
    return s_ && s_->out_kind == JobOutput::Kind::Pipe ? s_->child.take_stdout() : UniqueFd();
}
UniqueFd Job::take_stderr() {
    return s_ && s_->err_kind == JobOutput::Kind::Pipe ? s_->child.take_stderr() : UniqueFd();
}

void Job::progressed() {
    // Lets the caller report work that shows in neither output nor size. Relaxed order is enough,
    // as only a change in the count matters.
    if (s_) s_->activity.fetch_add(1, std::memory_order_relaxed);
}

void Job::kill_tree() {
    if (s_) s_->child.kill_tree();
}

tl::expected<JobEnd, std::string> Job::wait() {
    if (!s_) return tl::unexpected(std::string("no child"));
    State& s = *s_;
    // Closed here if the caller never took it: the end of the child's input.
    (void)s.child.take_stdin();
    // A stream ends when every process holding it has closed it, so the bound must still be armed
    // here: a grandchild could otherwise keep the join waiting.
    s.out.join();
    s.err.join();
    // Ended but not reaped: until the slot is empty a cancel may still send
    // its kill, and the pid cannot have been given to another process yet.
    auto exited = s.child.wait_exited();
    s.disarm();
    s.unshare();
    // Looked at only after the bound is disarmed and the reference withdrawn, so a failed wait
    // leaves neither behind.
    if (!exited) return tl::unexpected(exited.error());
    auto st = s.child.wait();
    if (!st) return tl::unexpected(st.error());
    // From here the pid may belong to another process, so the destructor must no longer kill.
    s.waited = true;
    JobEnd e;
    e.status = *st;
    e.out = s.out.text();
    e.err = s.err.text();
    e.out_lines = s.out.lines();
    e.err_lines = s.err.lines();
    e.out_overflowed = s.out.overflowed();
    {
        // The bound can have fired although the status shows a normal exit, when a grandchild held
        // a pipe open after the child ended.
        std::lock_guard lk(s.m);
        e.bound_hit = s.fired;
    }
    return e;
}

tl::expected<JobEnd, std::string> run_job(JobSpec request, std::optional<std::string_view> input) {
    // Empty input still opens a pipe, which is closed at once; only absent input opens none.
    request.input = input.has_value();
    auto job = Job::start(std::move(request));
    if (!job) return tl::unexpected(job.error());
    if (input) {
        // The drains are already reading, so a child that answers while it is being fed does not
        // block on full output. The descriptor closes at the end of this block, giving the child
        // its end of input before the wait.
        UniqueFd in = job->take_stdin();
        (void)write_all(in.get(), *input);  // a child that stops reading early is its own business
    }
    return job->wait();
}

}  // namespace cvt::platform

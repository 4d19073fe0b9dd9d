/*
 * Runs a program under a time bound and lets another thread end it early. A StopSlot is the
 * meeting point: the job publishes its child there through the share callback, and stop() kills
 * that child's process tree. Its mutex covers both the child and the stopped flag, so a stop takes
 * effect whether it comes before or after the start.
 */
#include "assistant/bounded.h"

#include <functional>

namespace cvt::app::assistant {

bool StopSlot::stop() {
    std::lock_guard lk(m);
    // Set even when no child is there yet: the share callback finds the flag and kills the child
    // as soon as it is published.
    stopped = true;
    if (!child) return false;
    platform::kill_process_tree(child->pid);
    return true;
}

tl::expected<BoundedRun, std::string> run_bounded(const std::string& program, const std::vector<std::string>& args,
                                                  const BoundedRunOptions& opts) {
    std::function<void(std::optional<platform::ChildRef>)> share;
    if (opts.stop) {
        share = [stop = opts.stop](std::optional<platform::ChildRef> child) {
            std::lock_guard lk(stop->m);
            stop->child = child;
            if (child && stop->stopped) platform::kill_process_tree(child->pid);
        };
    }
    auto job = platform::Job::start(
        {.program = program,
         .args = args,
         .bound = platform::TimeBound(opts.bound),
         .out = platform::JobOutput::all(opts.cap),
         .err = opts.capture_stderr ? platform::JobOutput::all(opts.cap) : platform::JobOutput::null(),
         .input = opts.stdin_data.has_value(),
         .share = std::move(share)});
    if (!job) return tl::unexpected(job.error());
    std::optional<std::string> write_error;
    if (opts.stdin_data) {
        platform::UniqueFd in = job->take_stdin();
        auto w = in ? platform::write_all(in.get(), *opts.stdin_data) : tl::unexpected(std::string("sin entrada"));
        if (!w) {
            // Its readers wait for the pipes to close.
            write_error = w.error();
            job->kill_tree();
        }
    }  // closing the pipe is the end of the message
    auto end = job->wait();
    BoundedRun r;
    // Read after the wait, so a stop that came during the run is seen.
    if (opts.stop) {
        std::lock_guard lk(opts.stop->m);
        r.stopped = opts.stop->stopped;
    }
    if (!end) {
        r.wait_error = end.error();
    } else {
        // A run cut short leaves no status, so callers cannot mistake a forced end for the tool's
        // own exit; the output gathered until then is still handed over.
        if (!end->bound_hit && !r.stopped) r.status = end->status;
        r.out = std::move(end->out);
        r.out_overflowed = end->out_overflowed;
        r.err = std::move(end->err);
    }
    r.write_error = std::move(write_error);
    return r;
}

}  // namespace cvt::app::assistant

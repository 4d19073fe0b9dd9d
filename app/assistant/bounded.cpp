#include "assistant/bounded.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/read_some.h"

namespace cvt::app::assistant {

CappedDrain::CappedDrain(platform::UniqueFd fd, std::size_t cap) {
    if (!fd) return;
    t_ = std::thread([this, fd = std::move(fd), cap] {
        char buf[8192];
        for (;;) {
            ssize_t n = platform::read_some(fd.get(), buf, sizeof buf);
            if (n <= 0) break;
            std::size_t room = cap - text_.size();
            if (static_cast<std::size_t>(n) > room) overflowed_ = true;
            text_.append(buf, std::min(room, static_cast<std::size_t>(n)));
        }
    });
}

CappedDrain::~CappedDrain() { join(); }

void CappedDrain::join() {
    if (t_.joinable()) t_.join();
}

bool StopSlot::stop() {
    std::lock_guard lk(m);
    stopped = true;
    if (!child) return false;
    platform::kill_process_tree(child->pid);
    return true;
}

tl::expected<BoundedRun, std::string> run_bounded(const std::string& program, const std::vector<std::string>& args,
                                                  const BoundedRunOptions& opts) {
    platform::SpawnOptions spawn;
    spawn.pipe_stdin = opts.stdin_data.has_value();
    spawn.pipe_stderr = opts.capture_stderr;
    auto child = platform::Child::spawn(program, args, spawn);
    if (!child) return tl::unexpected(child.error());
    Deadline deadline(child->ref(), opts.bound);
    if (opts.stop) {
        std::lock_guard lk(opts.stop->m);
        opts.stop->child = child->ref();
        if (opts.stop->stopped) child->kill_tree();
    }
    CappedDrain out(child->take_stdout(), opts.cap);
    CappedDrain err(child->take_stderr(), opts.cap);
    std::optional<std::string> write_error;
    if (opts.stdin_data) {
        platform::UniqueFd in = child->take_stdin();
        auto w = in ? platform::write_all(in.get(), *opts.stdin_data) : tl::unexpected(std::string("sin entrada"));
        if (!w) {
            // Its readers wait for the pipes to close.
            write_error = w.error();
            child->kill_tree();
        }
    }  // closing the pipe is the end of the message
    // Armed until the outputs have ended too: a grandchild holding a pipe
    // open is in the same process group and goes at the bound.
    out.join();
    err.join();
    auto exited = child->wait_exited();
    deadline.disarm();
    BoundedRun r;
    if (opts.stop) {
        // Cleared before the child is reaped, so no stop reaches a reused id.
        std::lock_guard lk(opts.stop->m);
        opts.stop->child.reset();
        r.stopped = opts.stop->stopped;
    }
    auto st = child->wait();
    if (!exited) {
        r.wait_error = exited.error();
    } else if (!st) {
        r.wait_error = st.error();
    } else if (!deadline.fired() && !r.stopped) {
        r.status = *st;
    }
    r.out = out.text();
    r.out_overflowed = out.overflowed();
    r.err = err.text();
    r.write_error = std::move(write_error);
    return r;
}

}  // namespace cvt::app::assistant

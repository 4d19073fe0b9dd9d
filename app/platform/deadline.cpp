/*
 * Runs one thread per deadline, which sleeps until it is disarmed or the bound passes, and in the
 * latter case kills the child's group.
 */
#include "platform/deadline.h"

namespace cvt::platform {

Deadline::Deadline(ChildRef child, std::chrono::steady_clock::duration bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    t_ = std::thread([this, child, until] {
        std::unique_lock lk(m_);
        // The lock is held again from here through the kill, so once disarm() has returned no kill
        // can follow.
        if (cv_.wait_until(lk, until, [this] { return disarmed_; })) return;
        fired_ = true;
        kill_process_tree(child.pid);
    });
}

Deadline::~Deadline() {
    disarm();
    if (t_.joinable()) t_.join();
}

void Deadline::disarm() {
    {
        std::lock_guard lk(m_);
        disarmed_ = true;
    }
    cv_.notify_all();
}

bool Deadline::fired() const {
    std::lock_guard lk(m_);
    return fired_;
}

}  // namespace cvt::platform

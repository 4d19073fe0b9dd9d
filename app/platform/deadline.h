#pragma once
// A child that may not hold a thread for ever: its process group is ended
// once its time is up.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/child_ref.h"

namespace cvt::platform {

// Ends the child's process group when the bound passes, unless disarmed
// first. The child must not be reaped while armed: an unreaped leader keeps
// its process group id from being reused.
class Deadline {
public:
    Deadline(ChildRef child, std::chrono::steady_clock::duration bound);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void disarm();
    bool fired() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread t_;
};

}  // namespace cvt::platform

#pragma once
// The asynchronous runtime of the task commands: a pool of blocking threads
// that grows when every thread is busy (long work such as a batch or a
// download must never starve a short task) and lets idle threads go.

#include <functional>

namespace cvt::app {

class Runtime {
public:
    // The process's runtime, created by the first call.
    static Runtime& get();
    // How many runtimes this process created (0 before the first task, then 1).
    static int created();

    // Throws std::system_error, with the work not taken, when no thread can run it.
    void spawn_blocking(std::function<void()> work);

private:
    Runtime();
    struct Impl;
    Impl* impl_;
};

}  // namespace cvt::app

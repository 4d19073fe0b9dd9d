#include "runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace cvt::app {

namespace {
std::atomic<int> g_created{0};
constexpr int kMaxThreads = 512;
constexpr auto kIdleLinger = std::chrono::seconds(10);
}  // namespace

struct Runtime::Impl {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    int threads = 0;
    int idle = 0;

    void worker() {
        std::unique_lock lk(m);
        for (;;) {
            ++idle;
            bool got = cv.wait_for(lk, kIdleLinger, [&] { return !queue.empty(); });
            --idle;
            if (!got) {
                --threads;
                return;
            }
            auto job = std::move(queue.front());
            queue.pop_front();
            lk.unlock();
            job();
            lk.lock();
        }
    }
};

Runtime::Runtime() : impl_(new Impl) { g_created.fetch_add(1); }

Runtime& Runtime::get() {
    // Never destroyed: worker threads may still be waiting when the process exits.
    static Runtime* rt = new Runtime();
    return *rt;
}

int Runtime::created() { return g_created.load(); }

void Runtime::spawn_blocking(std::function<void()> work) {
    std::unique_lock lk(impl_->m);
    impl_->queue.push_back(std::move(work));
    if (impl_->idle < static_cast<int>(impl_->queue.size()) && impl_->threads < kMaxThreads) {
        try {
            std::thread([impl = impl_] { impl->worker(); }).detach();
            ++impl_->threads;
        } catch (...) {
            // Without a worker of its own the job goes back to the caller,
            // unless an idle worker can still take it.
            if (impl_->idle == 0) {
                impl_->queue.pop_back();
                throw;
            }
        }
    }
    lk.unlock();
    impl_->cv.notify_one();
}

}  // namespace cvt::app

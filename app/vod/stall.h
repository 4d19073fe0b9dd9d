#pragma once
// A yt-dlp run that shows no sign of work for its bound is ended: no line on
// either of its outputs and no change in the size of the files it writes.
// yt-dlp gives up on a silent server by itself (its socket timeout and
// retries, each retry told on its error output); this ends a yt-dlp that
// hangs without a word.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/child_ref.h"

namespace cvt::app::vod {

// The stall bound of a yt-dlp run; CORVANTA_HTTP_TIMEOUT_SCALE shortens it as
// it shortens the stall of every other download.
std::chrono::steady_clock::duration yt_dlp_stall_bound();
// That bound in whole seconds, as the user reads it.
long yt_dlp_stall_seconds();

// The bytes of the regular files in `folder` whose names start with `prefix`,
// leaving out yt-dlp's ".json" notes about the broadcast.
std::uint64_t bytes_written(const std::filesystem::path& folder, const std::string& prefix);

class StallGuard {
public:
    // `measure` is asked twice a second; `on_growth` is told each new figure
    // (on the guard's thread).
    StallGuard(platform::ChildRef child, std::chrono::steady_clock::duration bound,
               std::function<std::uint64_t()> measure, std::function<void(std::uint64_t)> on_growth = {});
    ~StallGuard();
    StallGuard(const StallGuard&) = delete;
    StallGuard& operator=(const StallGuard&) = delete;

    // A line came from the child.
    void activity() { activity_.fetch_add(1, std::memory_order_relaxed); }
    // Before the child is reaped.
    void disarm();
    bool fired() const;

private:
    std::atomic<std::uint64_t> activity_{0};
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread t_;
};

}  // namespace cvt::app::vod

#include "vod/stall.h"

#include <cmath>

#include "media/curl.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

namespace {

// Well above yt-dlp's own socket timeout (20 s) and its longest wait between
// retries (8 s): an honest yt-dlp says something or writes well within it.
constexpr double kStallSeconds = 120;
constexpr auto kLookInterval = std::chrono::milliseconds(500);

double stall_seconds() {
    media::CurlPlan plan;
    plan.stall_s = kStallSeconds;
    return media::scaled_by_environment(plan).stall_s;
}

}  // namespace

std::chrono::steady_clock::duration yt_dlp_stall_bound() {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(stall_seconds()));
}

long yt_dlp_stall_seconds() { return std::max(1L, std::lround(stall_seconds())); }

std::uint64_t bytes_written(const fs::path& folder, const std::string& prefix) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || it->path().extension() == ".json") continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const auto size = it->file_size(type_ec);
        if (!type_ec) total += static_cast<std::uint64_t>(size);
    }
    return total;
}

StallGuard::StallGuard(platform::ChildRef child, std::chrono::steady_clock::duration bound,
                       std::function<std::uint64_t()> measure, std::function<void(std::uint64_t)> on_growth) {
    t_ = std::thread([this, child, bound, measure = std::move(measure), on_growth = std::move(on_growth)] {
        using Clock = std::chrono::steady_clock;
        auto last_sign = Clock::now();
        std::uint64_t seen_activity = activity_.load(std::memory_order_relaxed);
        std::uint64_t seen_bytes = measure();
        std::unique_lock lk(m_);
        while (!cv_.wait_for(lk, kLookInterval, [this] { return disarmed_; })) {
            lk.unlock();
            const auto now = Clock::now();
            const std::uint64_t a = activity_.load(std::memory_order_relaxed);
            const std::uint64_t bytes = measure();
            if (a != seen_activity || bytes != seen_bytes) last_sign = now;
            if (bytes != seen_bytes && on_growth) on_growth(bytes);
            seen_activity = a;
            seen_bytes = bytes;
            lk.lock();
            if (disarmed_) return;
            if (now - last_sign < bound) continue;
            fired_ = true;
            platform::kill_process_tree(child.pid);
            return;
        }
    });
}

StallGuard::~StallGuard() {
    disarm();
    if (t_.joinable()) t_.join();
}

void StallGuard::disarm() {
    {
        std::lock_guard lk(m_);
        disarmed_ = true;
    }
    cv_.notify_all();
}

bool StallGuard::fired() const {
    std::lock_guard lk(m_);
    return fired_;
}

}  // namespace cvt::app::vod

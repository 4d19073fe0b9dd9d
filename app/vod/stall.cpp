#include "vod/stall.h"

#include <cmath>

#include "media/curl.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

namespace {

// Well above yt-dlp's own socket timeout (20 s) and its longest wait between
// retries (8 s): an honest yt-dlp says something or writes well within it.
constexpr double kStallSeconds = 120;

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

}  // namespace cvt::app::vod

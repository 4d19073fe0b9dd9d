/*
 * Reads the time reached from one of FFmpeg's progress lines and turns such a time into a
 * percentage of the expected length.
 */
#include "ffmpeg/progress.h"

#include <algorithm>
#include <charconv>

#include "text/unicode_space.h"

namespace cvt::ffmpeg {

std::optional<std::uint64_t> progress_time_us(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    if (key != "out_time_us" && key != "out_time_ms") return std::nullopt;
    std::string_view v = text::trim_ascii_space(line.substr(eq + 1));
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // Turns away "N/A" and negative times; what is left can only fail by not fitting in 64 bits.
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

double progress_percent(std::uint64_t time_us, std::uint64_t total_ms) {
    // Raising a total of 0 to 1 ms avoids dividing by zero. With 500000 us of 2000 ms the result
    // is 25.
    const double total_us = static_cast<double>(std::max<std::uint64_t>(total_ms, 1)) * 1000.0;
    return std::min(static_cast<double>(time_us) / total_us * 100.0, 99.0);
}

}  // namespace cvt::ffmpeg

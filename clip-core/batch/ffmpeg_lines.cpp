#include "batch/ffmpeg_lines.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "text/utf8.h"

namespace cvt::batch {

namespace {

// Milliseconds as seconds with three decimals, exactly (no rounding through
// a double, whatever the size).
std::string seconds_text(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

}  // namespace

std::vector<std::string> batch_trim_args(const std::string& source, std::uint64_t start_offset_ms,
                                         std::uint64_t end_offset_ms, const std::string& output) {
    const std::uint64_t length_ms = end_offset_ms > start_offset_ms ? end_offset_ms - start_offset_ms : 0;
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-n",
            "-ss",
            seconds_text(start_offset_ms),
            "-i",
            source,
            "-t",
            seconds_text(length_ms),
            "-map",
            "0:v:0",
            "-map",
            "0:a?",
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-crf",
            "16",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-b:a",
            "192k",
            "-movflags",
            "+faststart",
            "-progress",
            "pipe:1",
            output};
}

std::optional<std::uint64_t> batch_out_time_us(std::string_view line) {
    constexpr std::string_view kKey = "out_time_us=";
    if (!line.starts_with(kKey) || line.size() == kKey.size()) return std::nullopt;
    std::string_view v = line.substr(kKey.size());
    if (v.front() == '+') v.remove_prefix(1);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

double batch_progress_percent(std::uint64_t out_time_us, std::uint64_t total_ms) {
    const double total_us = static_cast<double>(std::max<std::uint64_t>(total_ms, 1)) * 1000.0;
    const double pct = static_cast<double>(out_time_us) / total_us * 100.0;
    return std::min(pct, 99.0);
}

void StderrTail::push(std::string_view line) {
    if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
    lines_.push_back(text::utf8_lossy(line));
    if (lines_.size() > kLines) lines_.pop_front();
}

std::string StderrTail::joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines_[i];
    }
    return out;
}

}  // namespace cvt::batch

#pragma once
// FFmpeg's "-progress" lines, read the same way by every run that shows a
// percentage.

#include <cstdint>
#include <optional>
#include <string_view>

namespace cvt::ffmpeg {

// The microseconds of an "out_time_us=" or "out_time_ms=" line (FFmpeg
// writes microseconds under both keys): the value trimmed of ASCII blanks,
// one leading "+" skipped, then only decimal digits that fit in 64 bits.
// Any other line gives none.
std::optional<std::uint64_t> progress_time_us(std::string_view line);

// time / (max(total, 1) ms) × 100, at most 99: a run reaches 100 only when
// it has ended well. Never NaN.
double progress_percent(std::uint64_t time_us, std::uint64_t total_ms);

}  // namespace cvt::ffmpeg

#pragma once
// The pure checks of a broadcast download: section times for yt-dlp, its
// progress numbers, which failures are worth another try, and whether a
// downloaded file really holds what was asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/media_info.h"

namespace cvt::vod {

// "HH:MM:SS.mmm"; hours grow past two digits (360000000 gives 100:00:00.000).
std::string format_section_time(std::uint64_t ms);

// A number yt-dlp printed ("NA" when it has none): the whole part of a
// decimal number; anything unreadable, negative or NaN is 0, and values at or
// past 2^64 are the largest 64-bit value.
std::uint64_t parse_progress_number(std::optional<std::string_view> field);

// Whether a failed attempt looks like a throttled or dropped connection that
// another attempt may get past; never when no attempt is left.
bool is_throttling_error(bool another_attempt_left, std::string_view last_error_line);

// None when the probed file is a usable recording of the expected length
// (0: unknown, not compared); else the user's sentence. The tolerance is the
// larger of 5 % and the floor.
std::optional<std::string> check_vod_completeness(const ffmpeg::MediaInfo& probed, std::uint64_t expected_ms,
                                                  std::uint64_t floor_ms);

}  // namespace cvt::vod

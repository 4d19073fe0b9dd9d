#pragma once
// The pure checks of a broadcast download: section times for yt-dlp, its
// progress numbers, which failures are worth another try, and whether a
// downloaded file really holds what was asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/media_info.h"
#include "mp4/container.h"
#include "vod/segment_media.h"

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

// Whether a failed attempt never reached the server (refused, no such host,
// no route): the user's connection or the address is at fault, not the file.
bool is_unreachable_error(std::string_view last_error_line);

// Whether yt-dlp wrote this line as an error ("ERROR: …"): its reason for
// failing, unlike the warnings and notes around it.
bool is_error_line(std::string_view line);

// A retry yt-dlp announced: "… Retrying fragment 3 (2/12)..." or, for the
// whole file, "… Retrying (2/10)...". `fragment` is 0 for the whole file.
struct RetryNote {
    std::uint64_t fragment = 0;
    std::uint64_t attempt = 0;
    std::uint64_t attempts = 0;
};
std::optional<RetryNote> read_retry_line(std::string_view line);
// The progress stage while it retries, for instance
// "Reintentando el fragmento 3 (intento 2 de 12)".
std::string retry_stage(const RetryNote& note);

// Whether yt-dlp's error says a piece of the broadcast could not be fetched.
bool is_missing_fragment_error(std::string_view error_line);

// "m:ss", or "h:mm:ss" from the first hour on: how broadcast times are
// shown to the user.
std::string broadcast_clock(std::uint64_t ms);
// The same, counting a second begun as whole: the end of a part shown so
// that the part shown covers it.
std::string broadcast_clock_up(std::uint64_t ms);

// None when the probed file is a usable recording of the expected length
// (0: unknown, not compared); else the user's sentence. The tolerance is the
// larger of 5 % and the floor.
std::optional<std::string> check_vod_completeness(const ffmpeg::MediaInfo& probed, std::uint64_t expected_ms,
                                                  std::uint64_t floor_ms);

// None when a stretch's file (its picture's times as its own sample table
// gives them, mp4::video_timing) holds the picture its segments carried
// (`carried`): as many frames, for as long, with decode time only going
// forward and no step from one frame to the next longer than the segments'
// own (a gap of the broadcast's own is one), each within two frames; else
// the user's sentence, naming where in the broadcast (from `origin_ms`).
std::optional<std::string> check_stretch_file(const std::optional<mp4::VideoTiming>& file, const StretchMedia& carried,
                                              std::uint64_t origin_ms);

}  // namespace cvt::vod

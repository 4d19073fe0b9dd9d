#pragma once
// Pieces of FFmpeg filter-graph text shared by both export graphs: number
// formats, exact-length colour sources and values that are safe inside the
// graph whatever characters they hold.

#include <cstdint>
#include <string>
#include <string_view>

#include "output/frames.h"

namespace cvt::ffmpeg {

// Whole milliseconds as seconds with three decimals: 15 -> "0.015", 73000 -> "73.000".
std::string seconds_text(std::uint64_t ms);

// Microseconds as seconds with six decimals: 46066667 -> "46.066667".
std::string microseconds_text(std::int64_t us);

// Where a trim or an atrim cuts for a time of the source: at a known frame
// boundary the frame's own start (to the microsecond, so that the frame is
// kept and the one before it is not), else the time itself.
std::string cut_text(const output::FrameTimes& frames, std::uint64_t ms);

// The shortest decimal form that reads back as the same 32-bit float, never
// with an exponent and without a trailing ".0": 1, -3.5, 0.33333334, 0.0000001.
std::string float_text(float f);

// A value (a path, any text) written so that it reaches the filter as it is.
// A filter graph is read twice: first split into filters at [ ] , ; (where
// \ and ' quote), then each filter's options split at : (where \ and '
// quote again), and both passes drop white space at the ends of a token.
// The value is escaped for the option pass, then the result for the graph
// pass. Backslashes are file-name characters here, not separators, so
// they are kept and escaped like the rest.
std::string filter_value(std::string_view value);
// A file path inside a filter option (captions, fonts, title texts).
inline std::string filter_path(std::string_view path) { return filter_value(path); }

// Frames of a piece placed at [c0_ms, c1_ms) on the output timeline, so that
// pieces laid end to end add up to the frames of the whole; at least 1.
std::uint64_t frame_count(std::uint32_t fps, std::uint64_t c0_ms, std::uint64_t c1_ms);

// A solid colour of exactly `frames` frames (a little longer, then trimmed),
// without output label.
std::string color_source(std::string_view colour, std::uint32_t width, std::uint32_t height, std::uint64_t frames,
                         std::uint32_t fps);

// Gain in decibels held within what the mix accepts.
float limited_gain_db(float gain_db);

}  // namespace cvt::ffmpeg

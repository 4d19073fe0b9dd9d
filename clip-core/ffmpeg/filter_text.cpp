/*
 * Formats numbers and escapes text for filter graphs, and does the frame arithmetic that keeps
 * picture lengths exact.
 */
#include "ffmpeg/filter_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace cvt::ffmpeg {

std::string seconds_text(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

std::string microseconds_text(std::int64_t us) {
    // A negative remainder would put a second minus sign after the point.
    if (us < 0) us = 0;
    return fmt::format("{}.{:06}", us / 1000000, us % 1000000);
}

std::string cut_text(const output::FrameTimes& frames, std::uint64_t ms) {
    if (const auto us = frames.trim_us(ms)) return microseconds_text(*us);
    return seconds_text(ms);
}

std::string float_text(float f) {
    if (!std::isfinite(f)) return "0";
    std::array<char, 64> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    std::string s(buf.data(), r.ptr);
    // The shortest form may use an exponent, such as 1e-07; it is then written again as 0.0000001.
    if (s.find('e') != std::string::npos) {
        r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed);
        s.assign(buf.data(), r.ptr);
    }
    if (s == "-0") s = "0";
    return s;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// One pass of escaping: a backslash before every special character, and
// before white space at either end (where the reader would trim it).
std::string escape_pass(std::string_view s, std::string_view special) {
    // Text that is all white space leaves first at the end, so every character of it is escaped.
    std::size_t first = 0;
    while (first < s.size() && is_blank(s[first])) ++first;
    std::size_t last = s.size();
    while (last > first && is_blank(s[last - 1])) --last;
    std::string out;
    out.reserve(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool edge_blank = (i < first || i >= last) && is_blank(c);
        if (edge_blank || special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// The inner pass serves the option reader, which comes second, and the outer one protects its
// backslashes from the graph reader: a:b becomes a\:b, then a\\:b.
std::string filter_value(std::string_view value) { return escape_pass(escape_pass(value, "\\':"), "\\'[],;"); }

// Both ends are rounded to the nearest frame and subtracted, so neighbours share a boundary: at 30
// fps, 0-50 ms gives 2 frames and 50-100 ms gives 1, together the 3 of 0-100 ms. 128 bits keep the
// product from overflowing.
std::uint64_t frame_count(std::uint32_t fps, std::uint64_t c0_ms, std::uint64_t c1_ms) {
    const unsigned __int128 f = fps;
    const auto at = [&](std::uint64_t ms) { return (f * ms + 500) / 1000; };
    const unsigned __int128 a = at(c0_ms);
    const unsigned __int128 b = at(c1_ms);
    if (b <= a) return 1;
    const unsigned __int128 n = b - a;
    return n > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(n);
}

std::string color_source(std::string_view colour, std::uint32_t width, std::uint32_t height, std::uint64_t frames,
                         std::uint32_t fps) {
    const std::uint64_t rate = std::max<std::uint32_t>(fps, 1);
    // 45 frames at 30 fps ask for 1.700 s; the spare 200 ms ensures enough frames for the trim to
    // cut back to 45.
    const std::uint64_t d_ms = frames * 1000 / rate + 200;
    return fmt::format("color=c={}:s={}x{}:d={},fps={},trim=end_frame={}", colour, width, height, seconds_text(d_ms),
                       fps, frames);
}

float limited_gain_db(float gain_db) {
    // NaN is caught first because clamp would hand it back; infinities end up at the limits.
    if (std::isnan(gain_db)) return 0.0f;
    return std::clamp(gain_db, -60.0f, 12.0f);
}

}  // namespace cvt::ffmpeg

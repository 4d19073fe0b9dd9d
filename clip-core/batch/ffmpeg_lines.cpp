/*
 * Builds the FFmpeg arguments that cut one clip and keeps a bounded tail of an error output.
 * StderrTail takes lines one by one through push and gives them back as one text through joined.
 */
#include "batch/ffmpeg_lines.h"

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
    // An end at or before the start gives length 0 instead of a wrapped, enormous one.
    const std::uint64_t length_ms = end_offset_ms > start_offset_ms ? end_offset_ms - start_offset_ms : 0;
    // Position matters to FFmpeg: -ss before -i seeks in the input, and -t after it limits the
    // output. -t takes a length, so 5000 to 12500 gives "5.000" and "7.500". The "?" in "0:a?"
    // lets a source without audio through.
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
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

void StderrTail::push(std::string_view line) {
    // The cut counts bytes and may split a character, so it comes before the conversion, which
    // replaces the broken rest.
    if (line.size() > kMaxLineBytes) line = line.substr(0, kMaxLineBytes);
    lines_.push_back(text::utf8_lossy(line));
    if (lines_.size() > kLines) lines_.pop_front();
}

std::string StderrTail::joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Testing the index and not out keeps the line break after an empty first line.
        if (i > 0) out += '\n';
        out += lines_[i];
    }
    return out;
}

}  // namespace cvt::batch

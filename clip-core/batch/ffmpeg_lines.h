#pragma once
// What a batch asks of FFmpeg and reads back from it: the trim's argument
// list, the progress lines of "-progress pipe:1" and the tail of the error
// output. Pure: the runs themselves live in the application.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::batch {

// Cuts [start_offset_ms, end_offset_ms) of the source (offsets into the
// file) into `output`, re-encoded, never overwriting an existing file.
// The seek stands before the input.
std::vector<std::string> batch_trim_args(const std::string& source, std::uint64_t start_offset_ms,
                                         std::uint64_t end_offset_ms, const std::string& output);

// The microseconds of an "out_time_us=" line: one leading "+" skipped, then
// only decimal digits that fit in 64 bits. Any other line gives none.
std::optional<std::uint64_t> batch_out_time_us(std::string_view line);

// value / (max(total, 1) × 1000) × 100, at most 99: a stage reaches 100
// only when its clip ends.
double batch_progress_percent(std::uint64_t out_time_us, std::uint64_t total_ms);

// Splits a byte stream into lines ("\n" ends a line, a "\r" before it is
// dropped, text after the last "\n" is a last line) keeping at most
// `max_line_bytes` of each: the rest of an over-long line is skipped and the
// line handed on marked as cut. Memory stays bounded whatever arrives.
class BoundedLineSplitter {
public:
    explicit BoundedLineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    template <class F>
    void feed(std::string_view chunk, F&& on_line) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] != '\n') continue;
            append(chunk.substr(start, i - start));
            emit(on_line);
            start = i + 1;
        }
        append(chunk.substr(start));
    }
    template <class F>
    void finish(F&& on_line) {
        if (!line_.empty() || cut_) emit(on_line);
    }

private:
    void append(std::string_view part) {
        const std::size_t room = max_ - line_.size();
        if (part.size() > room) {
            line_.append(part.substr(0, room));
            cut_ = true;
        } else {
            line_.append(part);
        }
    }
    template <class F>
    void emit(F& on_line) {
        // A "\r" the cap kept out is not in line_; one that made it is dropped.
        if (!cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
        on_line(std::string_view(line_), cut_);
        line_.clear();
        cut_ = false;
    }

    std::size_t max_;
    std::string line_;
    bool cut_ = false;
};

// The last lines of an error output, oldest first.
class StderrTail {
public:
    static constexpr std::size_t kLines = 12;
    // One line is kept up to this many bytes (the reader cuts it there), so
    // an output without line breaks cannot grow without bound.
    static constexpr std::size_t kMaxLineBytes = 4096;

    // Bytes that are not UTF-8 are kept as replacement characters.
    void push(std::string_view line);
    // The kept lines joined with "\n"; empty when nothing was written.
    std::string joined() const;

private:
    std::deque<std::string> lines_;
};

}  // namespace cvt::batch

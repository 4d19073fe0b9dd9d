#pragma once
// What a batch asks of FFmpeg and reads back from it: the trim's argument
// list and the tail of the error output. Pure: the runs themselves live in the application.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::batch {

// Cuts [start_offset_ms, end_offset_ms) of the source (offsets into the
// file) into `output`, re-encoded. `output` is a file the caller reserved
// (created exclusively, so nobody else's file is at that name): FFmpeg
// writes into it. The seek stands before the input.
std::vector<std::string> batch_trim_args(const std::string& source, std::uint64_t start_offset_ms,
                                         std::uint64_t end_offset_ms, const std::string& output);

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

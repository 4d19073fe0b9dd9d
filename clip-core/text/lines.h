#pragma once
// Lines of a child's output and of the texts that become one-line answers:
// a splitter whose memory stays bounded whatever arrives, and the cleaning
// that keeps a rejection on the one line a caller reads.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace cvt::text {

// The longest line kept of a child's output; the rest of a longer line is
// read and dropped.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Splits a byte stream into lines ("\n" ends a line, a "\r" before it is
// dropped, text after the last "\n" is a last line) keeping at most
// `max_line_bytes` of each: the rest of an over-long line is skipped and the
// line handed on marked as cut. The cut never splits a UTF-8 character, so a
// valid line stays valid once cut. on_line takes (line) or (line, cut).
class BoundedLineSplitter {
public:
    explicit BoundedLineSplitter(std::size_t max_line_bytes = kMaxLineBytes) : max_(max_line_bytes) {}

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
        if (cut_) return;
        const std::size_t room = max_ - line_.size();
        if (part.size() <= room) {
            line_.append(part);
            return;
        }
        line_.append(part.substr(0, room));
        cut_ = true;
        // The first byte left out continues a character: that character's
        // start goes too.
        if (is_continuation(part[room])) {
            std::size_t start = line_.size();
            while (start > 0 && line_.size() - start < 3 && is_continuation(line_[start - 1])) --start;
            if (start > 0 && static_cast<unsigned char>(line_[start - 1]) >= 0xC0) line_.resize(start - 1);
        }
    }
    static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    template <class F>
    void emit(F& on_line) {
        // A "\r" the cap kept out is not in line_; one that made it is dropped.
        if (!cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
        if constexpr (std::is_invocable_v<F&, std::string_view, bool>) {
            on_line(std::string_view(line_), cut_);
        } else {
            on_line(std::string_view(line_));
        }
        line_.clear();
        cut_ = false;
    }

    std::size_t max_;
    std::string line_;
    bool cut_ = false;
};

// The text made valid UTF-8 with every control character (C0, DEL, C1 and
// the Unicode line and paragraph separators) turned into a space, so that
// it stays on one line wherever it is written.
std::string one_line(std::string_view s);

// What the user is shown of a tool's error output: its last line that is
// not blank, on one line, trimmed and cut to max_chars characters.
std::string last_error_line(std::string_view err, std::size_t max_chars = 300);

}  // namespace cvt::text

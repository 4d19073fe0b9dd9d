#include "text/utf8.h"

#include "text/lines.h"

#include "text/unicode_space.h"

namespace cvt::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

namespace {

// What the byte c promises as the first of a sequence: its length (0 when it
// starts none) and the range its second byte must fall in.
struct Lead {
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

unsigned byte_at(std::string_view s, std::size_t k) { return static_cast<unsigned char>(s[k]); }

// The bytes from s[i] that stand for one U+FFFD when no valid sequence
// starts there: the longest start of a sequence that could still have been
// valid, else the one byte (Unicode's "maximal subpart").
std::size_t broken_length(std::string_view s, std::size_t i) {
    const Lead l = lead_of(byte_at(s, i));
    std::size_t k = 1;
    if (l.n < 2 || i + 1 >= s.size() || byte_at(s, i + 1) < l.lo || byte_at(s, i + 1) > l.hi) return k;
    for (k = 2; k < l.n && i + k < s.size() && (byte_at(s, i + k) & 0xC0) == 0x80;) ++k;
    return k;
}

// Appends s made valid, at most max_chars characters of it.
void append_lossy(std::string& out, std::string_view s, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size() && chars < max_chars; ++chars) {
        const std::size_t n = valid_sequence_length(s, i);
        if (n == 0) {
            out += kReplacement;
            i += broken_length(s, i);
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

}  // namespace

std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const Lead l = lead_of(byte_at(s, i));
    if (l.n == 0 || s.size() - i < l.n) return 0;
    if (l.n == 1) return 1;
    if (byte_at(s, i + 1) < l.lo || byte_at(s, i + 1) > l.hi) return 0;
    for (std::size_t k = 2; k < l.n; ++k) {
        if ((byte_at(s, i + k) & 0xC0) != 0x80) return 0;
    }
    return l.n;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = valid_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_lossy(out, s, s.size());
    return out;
}

std::string utf8_dropping_broken(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = valid_sequence_length(s, i);
        out.append(s.substr(i, n));
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string error_excerpt(std::string_view err, std::size_t max_chars) {
    std::string out;
    append_lossy(out, trim_ascii_space(err), max_chars);
    return out;
}

std::string one_line_excerpt(std::string_view text, std::size_t max_chars) {
    // Only the part that can be shown is copied: a peer may send megabytes.
    return error_excerpt(one_line(text.substr(0, max_chars * 4 + 64)), max_chars);
}

}  // namespace cvt::text

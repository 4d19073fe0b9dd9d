#pragma once
// The one UTF-8 module: whether bytes are valid UTF-8, the bytes made valid
// (each broken sequence replaced by U+FFFD), and the short excerpt of a
// tool's error output that the user is shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace cvt::text {

// Decodes the UTF-8 character at s[i] and moves i past it; a broken
// sequence yields its first byte as a character of its own.
inline char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    bool whole = n > 0 && i + static_cast<std::size_t>(n) < s.size();
    for (int k = 1; whole && k <= n; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!whole) {
        ++i;
        return b;
    }
    char32_t c = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n) + 1;
    return c;
}

// The length of the valid UTF-8 sequence that starts at s[i] (1 to 4), or 0
// when none does there: overlong forms, surrogates and code points above
// U+10FFFF are not valid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with each broken sequence replaced by one U+FFFD: the longest
// start of a sequence that could still have been valid, else one byte.
std::string utf8_lossy(std::string_view s);

// The text with every byte that begins no valid sequence left out: for a
// program's words, where a stray byte stands for nothing the user could read.
std::string utf8_dropping_broken(std::string_view s);

// What the user is shown of a failed tool's error output: made valid as
// utf8_lossy does, trimmed of surrounding ASCII white space and cut to its
// first max_chars characters (not bytes, so a character is never split).
std::string error_excerpt(std::string_view err, std::size_t max_chars = 240);

// A peer's text (a service's error message, a tool's line) fit for one line
// of a rejection: every ASCII control character becomes a space, then as
// error_excerpt.
std::string one_line_excerpt(std::string_view text, std::size_t max_chars = 300);

}  // namespace cvt::text

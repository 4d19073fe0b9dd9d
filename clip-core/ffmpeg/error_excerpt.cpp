/*
 * Trims a tool's error output and copies it character by character up to a limit, checking each
 * UTF-8 sequence on the way so that the result is valid UTF-8 whatever bytes came in.
 */
#include "ffmpeg/error_excerpt.h"

namespace cvt::ffmpeg {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // Range of the second byte. The narrowed cases shut out overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4).
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    // A sequence cut off by the end of the text is invalid; this must come before the reads below.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    return n;
}
}  // namespace

std::string error_excerpt(std::string_view err, std::size_t max_chars) {
    while (!err.empty() && is_blank(err.front())) err.remove_prefix(1);
    while (!err.empty() && is_blank(err.back())) err.remove_suffix(1);
    std::string out;
    std::size_t chars = 0;
    // A replaced byte counts as one character, just like a whole sequence, and only that byte is
    // skipped, so reading picks up again at the next valid character.
    for (std::size_t i = 0; i < err.size() && chars < max_chars; ++chars) {
        const std::size_t n = sequence_length(err, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid character
            ++i;
        } else {
            out.append(err.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace cvt::ffmpeg

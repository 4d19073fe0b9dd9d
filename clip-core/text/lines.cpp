/*
 * Reduces text to a single line; last_error_line picks and shortens the line, then passes it
 * through one_line.
 */
#include "text/lines.h"

#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::text {

namespace {

bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string one_line(std::string_view s) {
    const std::string valid = utf8_lossy(s);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t at = i;
        const char32_t c = next_char(valid, i);
        if (is_control(c)) {
            out += ' ';
        } else {
            // next_char has moved i past the character, so its bytes are copied whole.
            out.append(valid, at, i - at);
        }
    }
    return out;
}

std::string last_error_line(std::string_view err, std::size_t max_chars) {
    // Trimming first drops trailing breaks, so "a\nboom\n\n" yields "boom" and not a blank line.
    std::string_view rest = trim_ascii_space(err);
    const std::size_t nl = rest.find_last_of("\r\n");
    if (nl != std::string_view::npos) rest = trim_ascii_space(rest.substr(nl + 1));
    return one_line(error_excerpt(rest, max_chars));
}

}  // namespace cvt::text

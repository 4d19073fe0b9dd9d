/*
 * Classifies, trims and counts characters in UTF-8 text, stepping with next_char where whole
 * characters matter. The trimmers copy nothing: their results are views into the caller's text and
 * live only as long as it does.
 */
#include "text/unicode_space.h"

namespace cvt::text {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_ascii_space(std::string_view s) {
    return trim_end_of(trim_start_of(s, kAsciiSpace), kAsciiSpace);
}

std::string_view trim_start_of(std::string_view s, std::string_view chars) {
    const std::size_t first = s.find_first_not_of(chars);
    // Empty text and text made only of chars both end up here as npos.
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view trim_end_of(std::string_view s, std::string_view chars) {
    const std::size_t last = s.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t i = 0;
    std::size_t first = s.size();
    std::size_t last = 0;  // one past the last character that is not space
    // One forward pass finds both ends, as decoding runs forwards. For " a b " first is 1 and last
    // is 4, giving "a b"; if all is space, first stays at s.size().
    while (i < s.size()) {
        std::size_t at = i;
        if (!is_unicode_space(next_char(s, i))) {
            if (first == s.size()) first = at;
            last = i;
        }
    }
    if (first == s.size()) return {};
    return s.substr(first, last - first);
}

bool starts_with_unicode_space(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    return is_unicode_space(next_char(s, i));
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // next_char advances i, while the loop step counts the character.
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

}  // namespace cvt::text

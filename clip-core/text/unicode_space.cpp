#include "text/unicode_space.h"

namespace cvt::text {

char32_t next_char(std::string_view s, std::size_t& i) {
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

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t i = 0;
    std::size_t first = s.size();
    std::size_t last = 0;  // one past the last character that is not space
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
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

}  // namespace cvt::text

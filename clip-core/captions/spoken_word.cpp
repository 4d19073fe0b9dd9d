#include "captions/spoken_word.h"

#include "text/unicode_space.h"

namespace cvt::captions {

bool is_spoken_word(std::string_view text) {
    std::string_view t = text::trim_unicode_space(text);
    if (text::char_count(t) <= 2) return true;
    // Three characters or more, so the marks at both ends are distinct bytes.
    const char first = t.front();
    const char last = t.back();
    const bool tag = (first == '(' && last == ')') || (first == '[' && last == ']') || (first == '*' && last == '*');
    return !tag;
}

}  // namespace cvt::captions

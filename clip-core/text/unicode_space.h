#pragma once
// Unicode white space in UTF-8 text, for texts that come from other programs
// (a recogniser's words, tags around sounds). A byte that does not start a
// whole UTF-8 sequence stands for itself and is never white space.

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace cvt::text {

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c);

// The ASCII white space characters: space, \t, \n, \r, \f, \v.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// The text without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view s);

// The text without any of `chars` at its start, or at its end: for formats
// that name their own blanks (a header's spaces and tabs, a line's "\r").
std::string_view trim_start_of(std::string_view s, std::string_view chars);
std::string_view trim_end_of(std::string_view s, std::string_view chars);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

// True when the text's first character is Unicode white space.
bool starts_with_unicode_space(std::string_view s);

// The number of characters (not bytes).
std::size_t char_count(std::string_view s);

}  // namespace cvt::text

#pragma once
// ASCII-only case for names that protocols and file systems compare without
// regard to case (hosts, schemes, endings): the user's locale must not change
// how "I" compares, so no locale-aware call is used.

#include <string>
#include <string_view>

namespace cvt::text {

// The text with A-Z turned into a-z; every other byte is kept as it is.
std::string ascii_lower(std::string_view s);

}  // namespace cvt::text

#pragma once
// Speech or a sound tag: recognisers write sounds as words like "(risas)",
// "[música]" or "*suspira*", which a reader of the transcript must skip.

#include <string_view>

namespace cvt::captions {

// False for a sound tag: after trimming Unicode white space, more than two
// characters that begin and end with "(" ")", "[" "]" or "*" "*" (what is
// between them is not looked at). True for everything else.
bool is_spoken_word(std::string_view text);

}  // namespace cvt::captions

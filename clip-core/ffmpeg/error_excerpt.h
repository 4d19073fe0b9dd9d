#pragma once
// What the user is shown of a failed tool's error output: the text trimmed of
// surrounding white space and cut to its first characters (not bytes, so a
// multi-byte character is never split). Bytes that are not UTF-8 become
// U+FFFD: tools print file names in whatever encoding they were given.

#include <cstddef>
#include <string>
#include <string_view>

namespace cvt::ffmpeg {

std::string error_excerpt(std::string_view err, std::size_t max_chars = 240);

}  // namespace cvt::ffmpeg

#include <gtest/gtest.h>

#include <string>

#include "ffmpeg/error_excerpt.h"

namespace cvt::ffmpeg {
namespace {

TEST(ErrorExcerpt, TrimmedAndCutByCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {" \n\t\r\n", ""},
        {"\n  moov atom not found\r\n", "moov atom not found"},
        {std::string(300, 'a'), std::string(240, 'a')},
        {std::string(239, 'a') + "ñandú", std::string(239, 'a') + "ñ"},  // two-byte characters count once
        {std::string(240, 'a'), std::string(240, 'a')},
        {"v\xE9" "deo \xC3", "v\uFFFD" "deo \uFFFD"},  // Latin-1 and a cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(error_excerpt(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cvt::ffmpeg

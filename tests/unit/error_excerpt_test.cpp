#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace cvt::text {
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
        {"v\xE9"
         "deo \xC3",
         "v\uFFFD"
         "deo \uFFFD"},  // Latin-1 and a cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(error_excerpt(c.in), c.out) << c.in;
}

// Each broken sequence is one U+FFFD: the longest start of a sequence that
// could still have been valid, else the one byte.
TEST(Utf8, ValidityAndLossyReplacement) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string r = "\uFFFD";
    const Case cases[] = {
        {"", true, ""},
        {"a\u00F1\u20AC\U0001F600", true, "a\u00F1\u20AC\U0001F600"},
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
        {"\xC3", false, r},  // cut at the end
        {"\xE2\x82"
         "A",
         false, r + "A"},                            // cut before a new character
        {"\xF0\x9F\x98", false, r},                  // three of four bytes
        {"\xC0\x80", false, r + r},                  // overlong: never a sequence start
        {"\xE0\x80\x80", false, r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", false, r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\x80\xBF", false, r + r},                  // lone continuation bytes
        {"\xF8\x88\x80\x80\x80", false, r + r + r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in))) << c.in;
        // Dropping keeps exactly what the replacement keeps.
        std::string kept = c.lossy;
        for (auto at = kept.find(r); at != std::string::npos; at = kept.find(r)) kept.erase(at, r.size());
        EXPECT_EQ(utf8_dropping_broken(c.in), kept) << c.in;
    }
}

}  // namespace
}  // namespace cvt::text

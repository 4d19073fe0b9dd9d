/*
 * Checks the helpers that turn a program's text output into bounded lines and progress figures.
 * BoundedLineSplitter is fed chunks as they arrive, hands each line to a callback and needs a
 * final finish call for a line without an end. one_line and last_error_line tidy text down to a
 * single line, and the ffmpeg pair first reads a time from a line and then sets it against the
 * total.
 */
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ffmpeg/progress.h"
#include "text/lines.h"

namespace {

using cvt::text::BoundedLineSplitter;

// What lies past the cap is dropped up to the next newline, and the line after it starts afresh. A
// CR before the LF isn't part of the line, even when the two come in different chunks.
TEST(BoundedLineSplitter, SplitsAcrossChunksAndCutsLongLines) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, bool>> lines;  // each line and whether it was cut
    };
    const std::vector<Case> cases = {
        {"plain", {"a\nbb\n"}, {{"a", false}, {"bb", false}}},
        {"crlf and a last line", {"a\r\nb"}, {{"a", false}, {"b", false}}},
        {"crlf split across reads", {"x\r", "\n\n"}, {{"x", false}, {"", false}}},
        {"cut across reads", {"0123", "45678", "9\n"}, {{"01234567", true}}},
        {"split across reads", {"ab", "c", "d\ne"}, {{"abcd", false}, {"e", false}}},
        {"empty lines", {"\n\n"}, {{"", false}, {"", false}}},
        {"nothing", {""}, {}},
        {"cut at the cap", {"0123456789", "abc\nok\n"}, {{"01234567", true}, {"ok", false}}},
        {"cut line without end", {"0123456789"}, {{"01234567", true}}},
        {"exactly the cap", {"01234567\n"}, {{"01234567", false}}},
        // A cut never splits a UTF-8 character: the character goes whole.
        {"two bytes across the cap", {"0123456\xC3\xB1\n"}, {{"0123456", true}}},
        {"three bytes across the cap and a read",
         {"01234", "5\xE2\x82\xAC", "x\nok\n"},
         {{"012345", true}, {"ok", false}}},
        {"four bytes ending at the cap", {"0123\xF0\x9F\x98\x80\n"}, {{"0123\xF0\x9F\x98\x80", false}}},
        {"a lead byte alone at the cap, the rest in the next read",
         {"0123456\xF0",
          "\x9F\x98\x80"
          "abc\n"},
         {{"0123456", true}}},
        {"a character after the cap", {"01234567\xC3\xB1\n"}, {{"01234567", true}}},
        // Bytes that are no character are cut where the cap falls.
        {"stray continuation bytes", {"0123\x80\x80\x80\x80\x80\n"}, {{"0123\x80\x80\x80\x80", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cap is 8 bytes, not characters. In "0123456ñ" the last letter would fill bytes 8 and
        // 9, so the line is cut to 7; a four-byte character after "0123" ends exactly at 8 and
        // stays.
        BoundedLineSplitter split(8);
        std::vector<std::pair<std::string, bool>> got;
        // The view is copied into a string, as its bytes need not last beyond the callback.
        auto on = [&](std::string_view l, bool cut) { got.emplace_back(std::string(l), cut); };
        for (const auto& ch : c.chunks) split.feed(ch, on);
        // Delivers the text after the last newline, and nothing when there is none: input ending
        // in a newline adds no empty line.
        split.finish(on);
        EXPECT_EQ(got, c.lines);
    }
}

// The callback may take the line alone; the cut is then made just the same, but without notice.
TEST(BoundedLineSplitter, ALineCallbackWithoutTheCutFlag) {
    BoundedLineSplitter split(4);
    std::vector<std::string> got;
    auto on = [&](std::string_view l) { got.emplace_back(l); };
    split.feed("abcdefgh\nij", on);
    split.finish(on);
    EXPECT_EQ(got, (std::vector<std::string>{"abcd", "ij"}));
}

// Each control character becomes one space, so CR LF tab gives three. The unit is the character,
// not the byte: the two bytes of U+0085 and the three of U+2028 give one space each. A byte that
// isn't valid UTF-8 turns into U+FFFD.
TEST(OneLine, ControlCharactersBecomeSpaces) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a b"},
        {"a\r\n\tb", "a   b"},
        {"sin cambios: ñ €", "sin cambios: ñ €"},
        {"del\x7f", "del "},
        {"c1\xC2\x85y", "c1 y"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls ps "},
        {"roto\xff", "roto\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cvt::text::one_line(in), out) << in;
}

// Lines that are blank after trimming are skipped from the end backwards, and the one found is
// trimmed, its tabs made spaces. Without a second argument the cut falls at 300 characters.
TEST(LastErrorLine, TheLastLineThatIsNotBlankCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  \n\n", ""},
        {"solo", "solo"},
        {"first\nsecond\n", "second"},
        {"first\r\nsecond\r\n  \n", "second"},
        {"a\n  spaced out  ", "spaced out"},
        {"x\tt", "x t"},
        {std::string(1000, 'x'), std::string(300, 'x')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cvt::text::last_error_line(in), out) << in;
    // Cut by characters, never inside one.
    std::string many;
    // Each ñ takes two bytes, so a limit of 10 characters keeps 20 bytes; a limit counted in bytes
    // would keep five letters.
    for (int i = 0; i < 400; ++i) many += "ñ";
    const std::string cut = cvt::text::last_error_line("m\n" + many, 10);
    EXPECT_EQ(cut, many.substr(0, 20));
}

// out_time_ms holds microseconds too, despite its name: 30000000 against 60000 ms is 50 percent
// under either key. The result stops at 99 even when the time reaches or passes the total. One
// plus sign and spaces around the number are accepted, but a minus sign, trailing letters or a
// value above 2^64 - 1 make the line no progress.
TEST(FfmpegProgress, ReadsBothKeysAsMicroseconds) {
    struct Case {
        std::string line;
        std::uint64_t total_ms;
        std::optional<double> percent;  // none: the line is no progress
    };
    const std::vector<Case> cases = {
        {"out_time_us=30000000", 60000, 50.0},
        {"out_time_ms=30000000", 60000, 50.0},
        {"out_time_us=+30000000", 60000, 50.0},
        {"out_time_us= +42 ", 60000, 42.0 / 60000000.0 * 100.0},
        {"out_time_us=0", 60000, 0.0},
        {"out_time_us=60000000", 60000, 99.0},
        {"out_time_us=18446744073709551615", 60000, 99.0},
        // A total of 0 counts as 1 ms: 0 of 0 is 0, never NaN.
        {"out_time_us=0", 0, 0.0},
        {"out_time_us=500", 0, 50.0},
        {"out_time_us=", 60000, std::nullopt},
        {"out_time_us=+", 60000, std::nullopt},
        {"out_time_us=-5", 60000, std::nullopt},
        {"out_time_us=++5", 60000, std::nullopt},
        {"out_time_us=N/A", 60000, std::nullopt},
        {"out_time_us=12abc", 60000, std::nullopt},
        {"out_time_us=18446744073709551616", 60000, std::nullopt},
        {"out_time=00:00:30.000000", 60000, std::nullopt},
        {" out_time_us=5", 60000, std::nullopt},
        {"progress=continue", 60000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto us = cvt::ffmpeg::progress_time_us(c.line);
        ASSERT_EQ(us.has_value(), c.percent.has_value()) << c.line;
        // Lines that are rightly no progress end here, before either optional is read.
        if (!us) continue;
        const double pct = cvt::ffmpeg::progress_percent(*us, c.total_ms);
        EXPECT_FALSE(std::isnan(pct)) << c.line;
        EXPECT_DOUBLE_EQ(pct, *c.percent) << c.line;
    }
}

}  // namespace

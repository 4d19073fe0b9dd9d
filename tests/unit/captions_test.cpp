// Caption cues, the caption records, the ASS caption document and the
// caption commands.

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "captions/ass.h"
#include "captions/cues.h"
#include "editing_support.h"
#include "export_cases.h"
#include "json/value.h"
#include "output/timeline.h"

namespace cvt::captions {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptionCue. Without it a failed comparison would not show the cue in this readable form, such as
// {0-900: hola@0-500 mundo@500-900}.
void PrintTo(const CaptionCue& c, std::ostream* os) {
    *os << "{" << c.start_ms << "-" << c.end_ms << ":";
    for (const auto& w : c.words) *os << " " << w.text << "@" << w.start_ms << "-" << w.end_ms;
    *os << "}";
}
}  // namespace cvt::captions

namespace {

using namespace cvt::captions;
using cvt::test::call;
using Words = std::vector<TranscriptWord>;
using Cues = std::vector<CaptionCue>;

// The order is that of CaptionOptions: the longest duration comes before the shortest. The last
// three share a type, so swapping them would still compile.
CaptionOptions opts(std::size_t words, std::size_t chars, std::uint64_t gap, std::uint64_t max_ms,
                    std::uint64_t min_ms) {
    return CaptionOptions{words, chars, gap, max_ms, min_ms};
}

// Words are trimmed and filtered first, then collected until a limit or a pause closes the cue. A
// cue that is too short is then stretched to the minimum, but not past the start of the next cue:
// "uno" from 0 to 200 would reach 700 and stops at 600, where "dos" begins.
TEST(GroupWords, Table) {
    const CaptionOptions dflt{};
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        Words in;
        CaptionOptions o;
        Cues out;
    } cases[] = {
        {"nothing", {}, dflt, {}},
        {"only blank, reversed and tag words",
         {{" \u00a0\t", 0, 100}, {"hola", 500, 400}, {"[risas]", 0, 100}, {"(aplausos)", 0, 10}, {"(ok)", 0, 10}},
         dflt,
         {}},
        {"four words to a cue; 700 ms is not extended; the last short cue is",
         {{"a", 0, 100}, {"b", 200, 300}, {"c", 400, 500}, {"d", 600, 700}, {"e", 800, 900}},
         dflt,
         {{{{"a", 0, 100}, {"b", 200, 300}, {"c", 400, 500}, {"d", 600, 700}}, 0, 700},
          {{{"e", 800, 900}}, 800, 1500}}},
        {"a short cue stops at the next cue's start",
         {{"uno", 0, 200}, {"dos", 600, 700}},
         dflt,
         {{{{"uno", 0, 200}}, 0, 600}, {{{"dos", 600, 700}}, 600, 1300}}},
        {"brackets that are words, texts trimmed",
         {{" ()", 0, 100}, {"[a\u2003", 100, 200}, {"(a)b)", 200, 300}},
         dflt,
         {{{{"()", 0, 100}, {"[a", 100, 200}, {"(a)b)", 200, 300}}, 0, 700}}},
        {"a pause of exactly the gap breaks",
         {{"a", 0, 100}, {"b", 450, 500}},
         dflt,
         {{{{"a", 0, 100}}, 0, 450}, {{{"b", 450, 500}}, 450, 1150}}},
        {"one millisecond less does not",
         {{"a", 0, 100}, {"b", 449, 500}},
         dflt,
         {{{{"a", 0, 100}, {"b", 449, 500}}, 0, 700}}},
        {"a word longer than the longest cue is cut with it",
         {{"largo", 1000, 10000}},
         opts(4, 28, 350, 8000, 700),
         {{{{"largo", 1000, 9000}}, 1000, 9000}}},
        {"characters, not bytes: 5 + 1 + 2 fits in 10",
         {{"ñandú", 0, 300}, {"sí", 300, 600}, {"xyz", 600, 700}},
         opts(4, 10, 350, 2500, 200),
         {{{{"ñandú", 0, 300}, {"sí", 300, 600}}, 0, 600}, {{{"xyz", 600, 700}}, 600, 800}}},
        {"a cue may not outlast max_duration_ms by its next word",
         {{"a", 0, 500}, {"b", 500, 1000}, {"c", 1000, 1700}},
         opts(4, 28, 350, 1500, 200),
         {{{{"a", 0, 500}, {"b", 500, 1000}}, 0, 1000}, {{{"c", 1000, 1700}}, 1000, 1700}}},
        {"max_words closes before anything else",
         {{"a", 0, 100}, {"b", 100, 200}},
         opts(1, 28, 350, 2500, 200),
         {{{{"a", 0, 100}}, 0, 100}, {{{"b", 100, 200}}, 100, 300}}},
        {"times near the top do not wrap",
         {{"fin", kMax - 100, kMax - 50}},
         dflt,
         {{{{"fin", kMax - 100, kMax - 50}}, kMax - 100, kMax}}},
    };
    // Some rows in numbers. Adding "xyz" would make 5 + 1 + 2 + 1 + 3 = 12 characters, over 10, so
    // it opens a cue, which is stretched from 700 to 600 + 200 = 800. Adding "c" would make the
    // cue last 1700, over 1500, so it closes at the end of "b". Near the top, kMax - 100 + 700
    // stops at kMax.
    for (const auto& c : cases) EXPECT_EQ(group_words(c.in, c.o), c.out) << c.what;
}

// Each value is held to its range: 1 to 12 words, 10 to 60 characters, a gap of 80 to 2000, a
// longest duration of 600 to 8000 and a shortest from 200. The shortest is capped by the already
// clamped longest, so 1000 and 5000 become 1000 and 1000. No grouping at all gives the defaults,
// which differ from a grouping of zeros.
TEST(ClampCaptionOptions, Table) {
    struct Case {
        std::optional<CaptionGroupingDto> in;
        CaptionOptions out;
    } cases[] = {
        {std::nullopt, opts(4, 28, 350, 2500, 700)},
        {CaptionGroupingDto{0, 5, 10, 99999, 100}, opts(1, 10, 80, 8000, 200)},
        {CaptionGroupingDto{0, 100, 10, 100000, 50}, opts(1, 60, 80, 8000, 200)},
        {CaptionGroupingDto{13, 30, 3000, 1000, 5000}, opts(12, 30, 2000, 1000, 1000)},
        {CaptionGroupingDto{5, 20, 300, 3000, 9000}, opts(5, 20, 300, 3000, 3000)},
        {CaptionGroupingDto{0, 0, 0, 0, 0}, opts(1, 10, 80, 600, 200)},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_caption_options(c.in), c.out);
}

// The three records can be read from an object or from an array in field order. They differ in
// strictness: a style fills missing fields with defaults, while a grouping needs all five.
TEST(CaptionRecords, ReadingTable) {
    auto style = [](const char* t) {
        auto v = cvt::json::parse(t);
        return cvt::json::read_value<CaptionStyleDto>(*v);
    };
    CaptionStyleDto big;
    big.font_size = 120;
    // Unknown keys are ignored, whatever their value.
    EXPECT_EQ(style(R"({"font_size":120,"other":[1]})"), big);
    CaptionStyleDto impact;
    impact.font_name = "Impact";
    impact.font_size = 80;
    // A short array sets the leading fields and leaves the rest at their defaults.
    EXPECT_EQ(style(R"(["Impact",80])"), impact);
    EXPECT_EQ(style("{}"), default_caption_style());
    // The first nine elements match the nine fields in type, so the tenth alone causes the error.
    EXPECT_EQ(style(R"(["a",1,2,3,4,5,true,6,false,7])").error(),
              "invalid length 10, expected fewer elements in array");
    // This is 2^32, one more than a u32 holds. It is refused and not wrapped to 0.
    EXPECT_EQ(style(R"({"font_size":4294967296})").error(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(style(R"("x")").error(), "invalid type: string \"x\", expected struct CaptionStyleDto");

    auto grouping = [](const char* t) { return cvt::json::read_value<CaptionGroupingDto>(*cvt::json::parse(t)); };
    EXPECT_EQ(grouping(R"({"max_words":1,"max_chars":2,"gap_break_ms":3,"max_duration_ms":4})").error(),
              "missing field `min_duration_ms`");
    EXPECT_EQ(grouping("[0,0,0,0,0]"), (CaptionGroupingDto{0, 0, 0, 0, 0}));
    EXPECT_EQ(grouping("[0,0,0,0]").error(), "invalid length 4, expected struct CaptionGroupingDto with 5 elements");

    auto word = [](const char* t) { return cvt::json::read_value<CaptionWordDto>(*cvt::json::parse(t)); };
    // A word with a "removed" key, as saved projects have, still reads, and the key is dropped.
    EXPECT_EQ(word(R"({"start_ms":1,"end_ms":2,"text":"a","removed":true})"), (CaptionWordDto{1, 2, "a"}));
    EXPECT_EQ(word(R"([1,2,"a"])"), (CaptionWordDto{1, 2, "a"}));
    EXPECT_EQ(word("3").error(), "invalid type: integer `3`, expected struct CaptionWordDto");
}

// ASS times have hundredths, and the milliseconds are cut, not rounded: 3599999 stays at
// 0:59:59.99 where rounding would give a full hour. Hours are not padded. Colours are written
// blue, green, red, so D94F6A becomes 6A4FD9, after a 00 that means opaque.
TEST(AssFormats, TimesAndColours) {
    EXPECT_EQ(ass_time(0), "0:00:00.00");
    EXPECT_EQ(ass_time(61234), "0:01:01.23");
    EXPECT_EQ(ass_time(3599999), "0:59:59.99");
    EXPECT_EQ(ass_time(3723456), "1:02:03.45");
    EXPECT_EQ(ass_time(36000000), "10:00:00.00");
    EXPECT_EQ(ass_colour(0xD94F6A), "&H006A4FD9");
    EXPECT_EQ(ass_colour(0xFFFFFF), "&H00FFFFFF");
    EXPECT_EQ(ass_colour(0x000000), "&H00000000");
    // Bits above the 24 of the colour are dropped, or they would land in the transparency byte.
    EXPECT_EQ(ass_colour(0xAB123456), ass_colour(0x123456));
}

// The documents are compared byte for byte, so even a changed space here fails the tests. PlayResX
// and PlayResY set the canvas in which font sizes and margins are measured.
constexpr const char* kHead =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1080\n"
    "PlayResY: 1920\n"
    "WrapStyle: 0\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n";
// The leading newline gives the blank line after the Style line, which each test inserts between
// kHead and this text.
constexpr const char* kEvents =
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Each word of a cue gets its own Dialogue line, timed by that word. The line repeats the cue's
// whole text, and only the current word is wrapped in the highlight colour and back. Bold is
// written as -1, the ASS value for true.
TEST(CaptionDocument, DefaultStyleGolden) {
    const Cues cues{{{{"hola", 0, 400}, {"mundo", 500, 900}}, 0, 1200}};
    EXPECT_EQ(
        build_caption_ass(cues, default_caption_style()),
        std::string(kHead) +
            "Style: Default,DejaVu Sans,96,&H00FFFFFF,&H006A4FD9,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,6,2,"
            "2,60,60,420,1\n" +
            kEvents +
            "Dialogue: 0,0:00:00.00,0:00:00.40,Default,,0,0,0,,{\\c&H006A4FD9}HOLA{\\c&H00FFFFFF} MUNDO\n"
            "Dialogue: 0,0:00:00.50,0:00:00.90,Default,,0,0,0,,HOLA {\\c&H006A4FD9}MUNDO{\\c&H00FFFFFF}\n");
    // No cues still give a complete document, just without Dialogue lines.
    EXPECT_EQ(
        build_caption_ass({}, default_caption_style()),
        std::string(kHead) +
            "Style: Default,DejaVu Sans,96,&H00FFFFFF,&H006A4FD9,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,6,2,"
            "2,60,60,420,1\n" +
            kEvents);
}

TEST(CaptionDocument, OwnStyleEscapesAndCuts) {
    CaptionStyle s;
    // The comma and line breaks are removed without a space in their place, which is why
    // "FuenteRara" is joined below.
    s.font_name = "Mi, Fuente\r\nRara";  // would shift the fields after it
    s.font_size = 70;
    s.color_rgb = 0x112233;
    s.highlight_rgb = 0x00FF00;
    s.outline_rgb = 0x0000FF;
    s.outline_width = 3;
    s.bold = false;
    s.margin_bottom = 100;
    s.uppercase = false;
    // The second word starts before its cue and ends after it; the third
    // starts after the cue's end.
    const Cues cues{{{{"a{b}", 1000, 1100}, {"c\\d\ne", 900, 2500}, {"Tarde", 2100, 2200}}, 1000, 2000}, {{}, 0, 0}};
    // Line times are held to the cue: 900 to 2500 becomes 1000 to 2000. For the third word the
    // cue's end would come before its start at 2100, so the end is raised to the start and the
    // line lasts nothing. The cue without words adds no line. In the text, a newline turns into \N
    // and braces are escaped.
    const std::string doc = build_caption_ass(cues, s);
    EXPECT_EQ(doc,
              std::string(kHead) +
                  "Style: Default,Mi FuenteRara,70,&H00332211,&H0000FF00,&H00FF0000,&H64000000,0,0,0,0,100,100,0,0,"
                  "1,3,2,2,60,60,100,1\n" +
                  kEvents +
                  "Dialogue: 0,0:00:01.00,0:00:01.10,Default,,0,0,0,,{\\c&H0000FF00}a\\{b\\}{\\c&H00332211} "
                  "c\\\u2060d\\Ne Tarde\n"
                  "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\\{b\\} "
                  "{\\c&H0000FF00}c\\\u2060d\\Ne{\\c&H00332211} Tarde\n"
                  "Dialogue: 0,0:00:02.10,0:00:02.10,Default,,0,0,0,,a\\{b\\} c\\\u2060d\\Ne "
                  "{\\c&H0000FF00}Tarde{\\c&H00332211}\n");
}

// libass reads a backslash with an N, n, h or brace after it, the brace of
// the colour tag after a word included, and draws a doubled one twice: each
// is written with a word joiner after it, which libass draws as nothing.
TEST(CaptionDocument, BackslashIsWrittenToBeDrawnOnce) {
    const struct {
        const char* word;
        const char* written;
    } cases[] = {
        {"\\", "\\\u2060"},                // alone
        {"quote\\", "quote\\\u2060"},      // at the end, before the colour tag
        {"\\N", "\\\u2060N"},              // else a line break
        {"\\n", "\\\u2060n"},              // else a space
        {"\\h", "\\\u2060h"},              // else a hard space
        {"\\{", "\\\u2060\\{"},            // before a brace of the word's own
        {"\\}", "\\\u2060\\}"},            //
        {"a\\\\b", "a\\\u2060\\\u2060b"},  // two in a row
    };
    const std::string on = "{\\c&H006A4FD9}";
    const std::string off = "{\\c&H00FFFFFF}";
    CaptionStyle style = default_caption_style();
    // Upper case would turn the letter n after a backslash into N, and the cases for \n and \h
    // would no longer test their own letters.
    style.uppercase = false;
    for (const auto& c : cases) {
        const std::string doc = build_caption_ass({{{{c.word, 0, 500}, {"dijo", 500, 900}}, 0, 900}}, style);
        // The two commas close the empty Effect field, so the match begins exactly where the text
        // does, and the newline pins its end. This line has the word highlighted, with a colour
        // tag right behind it. The next check has it plain, followed by a space.
        EXPECT_NE(doc.find(",," + on + c.written + off + " dijo\n"), std::string::npos) << c.word << "\n" << doc;
        EXPECT_NE(doc.find(",," + std::string(c.written) + " " + on + "dijo" + off + "\n"), std::string::npos)
            << c.word << "\n"
            << doc;
    }
}

// One letter may become two, as ß does, and letters outside ASCII change too. A byte-wise upper
// case would manage neither.
TEST(CaptionDocument, FullUpperCaseMapping) {
    const Cues cues{{{{"straße", 0, 100}, {"ñu", 100, 200}}, 0, 700}};
    const std::string doc = build_caption_ass(cues, default_caption_style());
    EXPECT_NE(doc.find(",{\\c&H006A4FD9}STRASSE{\\c&H00FFFFFF} ÑU\n"), std::string::npos) << doc;
}

// Words come in with source times. They are moved onto the kept timeline, optionally through a
// further mapping, then grouped into cues and written. The expected documents are built with
// build_caption_ass from times worked out by hand.
TEST(ExportCaptions, OnTheOutputTimelineOrNone) {
    // On the kept timeline these become 0 to 1000 and 1000 to 3000, so from the second segment on
    // a source time loses 2000.
    const std::vector<cvt::project::Segment> kept{{0, 1000}, {3000, 5000}};
    // Wholly cut away, blank or tag: no document at all.
    EXPECT_EQ(export_captions_document({{"fuera", 1200, 2800}, {"  ", 0, 500}, {"[risas]", 0, 500}}, kept, {}, {}),
              std::nullopt);
    EXPECT_EQ(export_captions_document({}, kept, {}, {}), std::nullopt);
    // Closed up across the cut, default style when none is given.
    auto doc = export_captions_document({{"hola", 3000, 3400}}, kept, std::nullopt, std::nullopt);
    ASSERT_TRUE(doc);
    // The word moves from 3000 to 1000 and lasts 400, so its cue is stretched to the default
    // minimum of 700 and ends at 1700.
    EXPECT_EQ(*doc, build_caption_ass({{{{"hola", 1000, 1400}}, 1000, 1700}}, default_caption_style()));
    // The rhythm is clamped the same way as the preview's.
    auto grouped = export_captions_document({{"a", 0, 100}, {"b", 100, 200}}, kept,
                                            CaptionGroupingDto{0, 100, 10, 100000, 50}, std::nullopt);
    // The raw grouping of 0, 100, 10, 100000 and 50 has to act exactly like these clamped options.
    EXPECT_EQ(*grouped, build_caption_ass(group_words({{"a", 0, 100}, {"b", 100, 200}}, opts(1, 60, 80, 8000, 200)),
                                          default_caption_style()));

    // A montage of [0, 500) and [1500, 3000) on the kept timeline: its file
    // leaves the gap out, and the words follow the picture they were said
    // over. One said in the gap is never shown; one across it closes up.
    const cvt::output::OutputTimeline file({cvt::test::track(
        {cvt::test::video_item("a", 0, 500, {0, 0, 1, 1}), cvt::test::video_item("b", 1500, 1500, {0, 0, 1, 1})})});
    // It receives times on the kept timeline, not source times, so the cuts have to be applied
    // before it.
    const auto to_file = [&](std::uint64_t from, std::uint64_t to) { return file.map(from, to); };
    auto gapped = export_captions_document({{"hueco", 600, 800}, {"tarde", 3600, 3900}}, kept, {}, {}, to_file);
    ASSERT_TRUE(gapped);
    // "tarde" at 3600 is 1600 on the kept timeline, 100 into the second item, which starts at 500
    // in the file: that gives 600. "hueco" falls between 500 and 1500 and disappears.
    EXPECT_EQ(*gapped, build_caption_ass({{{{"tarde", 600, 900}}, 600, 1300}}, default_caption_style()));
    auto across = export_captions_document({{"largo", 300, 3700}}, kept, {}, {}, to_file);
    ASSERT_TRUE(across);
    // The word runs from 300 to 1700 on the kept timeline. Without the gap of 1000 it ends at 700,
    // and its cue of 400 is stretched to 1000.
    EXPECT_EQ(*across, build_caption_ass({{{{"largo", 300, 700}}, 300, 1000}}, default_caption_style()));
}

// Runs the commands by name with JSON arguments. Answers are compared as text, so the order of
// keys counts, and a failure comes back as a message starting with ERR.
TEST(CaptionCommands, Answers) {
    // Colours travel as plain decimal numbers: 14241642 is 0xD94F6A, the highlight seen in the
    // default document.
    EXPECT_EQ(call("caption_style_default", "{}"),
              R"({"font_name":"DejaVu Sans","font_size":96,"color_rgb":16777215,"highlight_rgb":14241642,)"
              R"("outline_rgb":0,"outline_width":6,"bold":true,"margin_bottom":420,"uppercase":true})");
    // One list may mix words written as objects and as arrays. The pause from 200 to 600 is over
    // the default gap of 350, so there are two cues.
    EXPECT_EQ(call("caption_cues", R"({"words":[{"text":" hola ","end_ms":200,"start_ms":0},[600,700,"mundo"]]})"),
              R"([{"end_ms":600,"start_ms":0,"words":[{"end_ms":200,"start_ms":0,"text":"hola"}]},)"
              R"({"end_ms":1300,"start_ms":600,"words":[{"end_ms":700,"start_ms":600,"text":"mundo"}]}])");
    // These values already lie within their ranges, so clamping leaves them alone. One word per
    // cue splits the two, and the second is stretched from 200 to 300.
    EXPECT_EQ(call("caption_cues", R"({"words":[[0,100,"a"],[100,200,"b"]],"grouping":[1,10,80,600,200]})"),
              R"([{"end_ms":100,"start_ms":0,"words":[{"end_ms":100,"start_ms":0,"text":"a"}]},)"
              R"({"end_ms":300,"start_ms":100,"words":[{"end_ms":200,"start_ms":100,"text":"b"}]}])");
    // A null grouping counts as none given. An empty word list is a valid request, unlike a
    // missing one.
    EXPECT_EQ(call("caption_cues", R"({"words":[],"grouping":null})"), "[]");
    EXPECT_EQ(call("caption_cues", "{}"),
              "ERR invalid args `words` for command `caption_cues`: command caption_cues missing required key words");
    EXPECT_EQ(call("caption_cues", R"({"words":[{"start_ms":0,"end_ms":1}]})"),
              "ERR invalid args `words` for command `caption_cues`: missing field `text`");
    // The error names the first field that is missing in declaration order, not all of them.
    EXPECT_EQ(call("caption_cues", R"({"words":[],"grouping":{"max_words":1}})"),
              "ERR invalid args `grouping` for command `caption_cues`: missing field `max_chars`");
}

}  // namespace

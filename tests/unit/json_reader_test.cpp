// The reader's fault texts are what users read, byte for byte: each case
// gives a text and the exact outcome of reading it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/read.h"
#include "project/dto.h"

namespace {

using cvt::json::read_text;
using cvt::json::read_value;
using cvt::project::ItemDto;
using cvt::project::ProjectDto;
using cvt::project::RectDto;
using cvt::project::TextKindDto;

// Lets a table row name its record as a plain value, because the template argument of read_text
// must be known when compiling.
enum class As { Project, Item, Rect };

// The texts are std::string because several rows are composed by item() and replaced() while the
// table is being initialised.
struct ReaderCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    As as;
    std::string text;
    // The place in a fault is where the reader stood. A closing brace or a wrong scalar is counted
    // in: `{}` lacks its key at column 2, and `{"tracks":true}` is refused at column 14, the last
    // letter of `true`. A wrong `[` or `{` is not counted in: in `{"tracks": {}}` the inner brace
    // is at column 12 and the fault says 11. Column 0 means that nothing on the line has been read
    // yet, as in an empty text or right after a line feed.
    std::string fault;  // empty: the text reads
};

// Folds success and failure into one string, empty when the text reads, so that a row needs a
// single comparison whatever its record is.
std::string outcome(As as, const std::string& text) {
    // The parameter is generic because each read_text call below returns a result for a different
    // record.
    auto f = [](const auto& r) { return r ? std::string() : r.error(); };
    switch (as) {
        case As::Project: return f(read_text<ProjectDto>(text));
        case As::Item: return f(read_text<ItemDto>(text));
        case As::Rect: return f(read_text<RectDto>(text));
    }
    // Reached only by a value outside the three enumerators. No row expects "?", so such a row
    // would fail instead of passing unnoticed.
    return "?";
}

// An item with every required key; `extra` goes in front of "dest", the last
// key (the item text up to there is 82 bytes long).
std::string item(const std::string& extra = "") {
    // `extra` lands between a comma and "dest", so it must be whole members, each followed by its
    // own comma. Its first byte is at column 83: with `"id":"b",` the repeated key closes at
    // column 86, and with `"fit":null,` the null ends at column 92, which are the columns the
    // table expects. A change to the text before `extra` moves all of these.
    return R"({"id":"a","kind":{"type":"image","source_id":"s"},"start_ms":0,"duration_ms":1000,)" + extra +
           R"("dest":{"x":0,"y":0,"width":10,"height":10}})";
}

// Changes the first match only and returns the text untouched when `from` is not in it. The `from`
// of a caller must therefore match the bytes of item() exactly; after an edit there, a stale one
// makes the test read the plain item without any warning.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Many rows turn on how a number is held. A whole number that fits u64 or i64 stays an integer, so
// 9223372036854775808 for an i64 key is an invalid value. One step past those ranges it becomes
// floating point and the fault turns into an invalid type, as with 18446744073709551616 or
// -9223372036854775809. A fraction, an exponent or `-0` also makes it floating point, even when
// the value is whole: `1e3` is reported as `1000.0`. Rows do not depend on each other, so they can
// be added anywhere.
const ReaderCase kCases[] = {
    // Records and their required keys.
    {"empty_project", As::Project, R"({"tracks":[]})", ""},
    {"no_tracks", As::Project, "{}", "missing field `tracks` at line 1 column 2"},
    {"no_visible", As::Project, R"({"tracks":[{"items":[]}]})", "missing field `visible` at line 1 column 23"},
    {"kind_and_dest_missing_names_kind", As::Item, R"({"id":"a","start_ms":0,"duration_ms":1})",
     "missing field `kind` at line 1 column 39"},
    {"missing_in_nested_record", As::Project, R"({"tracks":[{"items":[{"id":"a"}],"visible":true}]})",
     "missing field `kind` at line 1 column 31"},
    {"rect_missing_height", As::Rect, R"({"x":1,"y":2,"width":3})", "missing field `height` at line 1 column 23"},
    {"not_an_object", As::Project, "5", "invalid type: integer `5`, expected struct ProjectDto at line 1 column 1"},
    {"string_for_record", As::Project, R"("hello")",
     "invalid type: string \"hello\", expected struct ProjectDto at line 1 column 7"},
    {"tracks_not_array", As::Project, R"({"tracks":true})",
     "invalid type: boolean `true`, expected a sequence at line 1 column 14"},
    {"object_for_sequence_points_before_brace", As::Project, R"({"tracks": {}})",
     "invalid type: map, expected a sequence at line 1 column 11"},
    {"track_null", As::Project, R"({"tracks":[null]})",
     "invalid type: null, expected struct TrackDto at line 1 column 15"},
    {"visible_number", As::Project, R"({"tracks":[{"items":[],"visible":1}]})",
     "invalid type: integer `1`, expected a boolean at line 1 column 34"},
    // Keys: exact, unknown ones skipped, repeated ones refused.
    {"unknown_keys_skipped", As::Project,
     R"({"label":[1,{"x":2}],"tracks":[{"label":"t","items":[)" + item(R"("label":null,)") + R"(],"visible":false}]})",
     ""},
    {"key_case_matters", As::Project, R"({"Tracks":[]})", "missing field `tracks` at line 1 column 13"},
    {"duplicate_top", As::Project, R"({"tracks":[],"tracks":[]})", "duplicate field `tracks` at line 1 column 21"},
    {"duplicate_after_blanks", As::Rect, R"({"x":1,"x"  :2})", "duplicate field `x` at line 1 column 12"},
    {"duplicate_after_escaped_brackets", As::Item, R"({"id":"a\"}]","id":"b"})",
     "duplicate field `id` at line 1 column 18"},
    {"missing_after_lines_and_brackets_in_text", As::Rect,
     "{\n  \"label\": \"[,{\",\n  \"x\": 1,\n  \"y\": 2,\n  \"width\": 3\n}",
     "missing field `height` at line 6 column 1"},
    {"unknown_key_twice_is_fine", As::Rect, R"({"z":1,"z":2,"x":1,"y":2,"width":3,"height":4})", ""},
    {"duplicate_in_item", As::Item, item(R"("id":"b",)"), "duplicate field `id` at line 1 column 86"},
    // Numbers and their widths.
    {"start_negative", As::Item, R"({"id":"a","start_ms":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 23"},
    {"start_float", As::Item, R"({"id":"a","start_ms":1.0})",
     "invalid type: floating point `1.0`, expected u64 at line 1 column 24"},
    {"start_exponent", As::Item, R"({"id":"a","start_ms":1e3})",
     "invalid type: floating point `1000.0`, expected u64 at line 1 column 24"},
    {"start_string", As::Item, R"({"id":"a","start_ms":"10"})",
     "invalid type: string \"10\", expected u64 at line 1 column 25"},
    {"start_minus_zero", As::Item, R"({"id":"a","start_ms":-0})",
     "invalid type: floating point `-0.0`, expected u64 at line 1 column 23"},
    {"start_beyond_u64", As::Item, R"({"id":"a","start_ms":18446744073709551616})",
     "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 41"},
    {"start_u64_max", As::Item, replaced(item(), R"("start_ms":0,)", R"("start_ms":18446744073709551615,)"), ""},
    {"x_extremes_ok", As::Rect, R"({"x":-20,"y":-9223372036854775808,"width":4294967295,"height":0})", ""},
    {"x_beyond_i64", As::Rect, R"({"x":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
    {"y_below_i64", As::Rect, R"({"x":0,"y":-9223372036854775809})",
     "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 31"},
    {"width_too_big", As::Rect, R"({"x":0,"y":0,"width":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
    {"width_negative", As::Rect, R"({"x":0,"y":0,"width":-1})",
     "invalid value: integer `-1`, expected u32 at line 1 column 23"},
    {"width_array_points_before_bracket", As::Rect, R"({"x":0,"y":0,"width": [1]})",
     "invalid type: sequence, expected u32 at line 1 column 22"},
    {"id_number", As::Item, R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
    {"id_null", As::Item, R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
    {"fit_null", As::Item, item(R"("fit":null,)"), "invalid type: null, expected a string at line 1 column 92"},
    {"source_rect_null", As::Item, item(R"("source_rect":null,)"), ""},
    {"speed_null", As::Item, item(R"("speed":null,)"), "invalid type: null, expected f32 at line 1 column 94"},
    {"speed_string", As::Item, item(R"("speed":"2",)"), "invalid type: string \"2\", expected f32 at line 1 column 93"},
    // Beyond the 32-bit range the value could only be written back as null.
    {"speed_beyond_f32", As::Item, item(R"("speed":1e39,)"),
     "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 94"},
    {"speed_beyond_f64", As::Item, item(R"("speed":1e400,)"), "number out of range at line 1 column 95"},
    // The kind.
    {"kind_unknown_variant", As::Item, R"({"id":"a","kind":{"type":"Video","source_id":"s"}})",
     "unknown variant `Video`, expected one of `video`, `image`, `text` at line 1 column 32"},
    {"kind_tag_not_string", As::Item, R"({"id":"a","kind":{"type":1}})",
     "invalid type: integer `1`, expected variant identifier at line 1 column 26"},
    {"kind_without_tag", As::Item, R"({"id":"a","kind":{"source_id":"s"} ,"start_ms":0})",
     "missing field `type` at line 1 column 34"},
    {"kind_tag_twice", As::Item, R"({"id":"a","kind":{"type":"image","type":"text"}})",
     "duplicate field `type` at line 1 column 39"},
    {"kind_not_object", As::Item, R"({"id":"a","kind":"video"})",
     "invalid type: string \"video\", expected internally tagged enum ItemKindDto at line 1 column 24"},
    // Faults of the variant's own keys stand where the kind ends (after the
    // blanks behind it, and after the item's brace when that follows).
    {"video_without_source_in", As::Item, R"({"id":"a","kind":{"type":"video","source_id":"s"} , "x":1})",
     "missing field `source_in_ms` at line 1 column 50"},
    {"video_source_in_negative_last_key", As::Item, R"({"id":"a","kind":{"source_in_ms":-1,"type":"video"}})",
     "invalid value: integer `-1`, expected u64 at line 1 column 52"},
    {"variant_key_twice", As::Item, R"({"id":"a","kind":{"type":"image","source_id":"s","source_id":"t"}})",
     "duplicate field `source_id` at line 1 column 66"},
    {"text_color_too_big", As::Item, R"({"id":"a","kind":{"type":"text","content":"x","color_rgb":4294967296}})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
    {"text_without_content", As::Item, R"({"id":"a","kind":{"type":"text"}})",
     "missing field `content` at line 1 column 33"},
    {"kind_unknown_key_ignored", As::Item, replaced(item(), R"("source_id":"s")", R"("label":[],"source_id":"s")"), ""},
    // Syntax, with the place where the reader stood.
    {"empty_text", As::Project, "", "EOF while parsing a value at line 1 column 0"},
    {"eof_in_object", As::Project, R"({"tracks":[])", "EOF while parsing an object at line 1 column 12"},
    {"no_comma", As::Project, R"({"tracks":[] "x":1})", "expected `,` or `}` at line 1 column 14"},
    {"trailing_characters", As::Project, "{\"tracks\":[]} x", "trailing characters at line 1 column 15"},
    {"trailing_blanks_ok", As::Project, "{\"tracks\":[]}\r\n\t ", ""},
    {"key_not_string", As::Project, "{tracks:[]}", "key must be a string at line 1 column 2"},
    {"trailing_comma_object", As::Project, R"({"tracks":[],})", "trailing comma at line 1 column 14"},
    {"trailing_comma_array", As::Project, R"({"tracks":[{"items":[],"visible":true},]})",
     "trailing comma at line 1 column 40"},
    {"no_colon", As::Project, R"({"tracks" [])", "expected `:` at line 1 column 11"},
    {"bad_literal", As::Project, R"({"tracks":[{"items":[],"visible":tru}]})", "expected ident at line 1 column 37"},
    {"bare_word", As::Project, R"({"tracks":x})", "expected value at line 1 column 11"},
    {"leading_zero", As::Rect, R"({"x":01})", "invalid number at line 1 column 7"},
    {"bad_escape", As::Item, R"({"id":"\q"})", "invalid escape at line 1 column 9"},
    {"bad_hex_escape_reported_after_four", As::Item, R"({"id":"\u12x4"})", "invalid escape at line 1 column 13"},
    {"lone_trailing_surrogate", As::Item, R"({"id":"\udc00"})",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"lead_surrogate_alone", As::Item, R"({"id":"\ud800x"})", "unexpected end of hex escape at line 1 column 14"},
    {"surrogate_pair_ok", As::Item, replaced(item(), R"("id":"a")", R"("id":"\ud83d\ude00")"), ""},
    {"control_in_string", As::Item, "{\"id\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    {"line_feed_in_string", As::Item, "{\"id\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"eof_in_string", As::Item, R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
    // Lines count from 1, columns restart after each line feed.
    {"fault_on_third_line", As::Project, "{\n  \"tracks\": [\n    {\"items\": [], \"visible\": \"yes\"}\n  ]\n}",
     "invalid type: string \"yes\", expected a boolean at line 3 column 34"},
    {"missing_on_later_line", As::Project, "{\n  \"tracks\": [\n    {\n      \"items\": []\n    }\n  ]\n}",
     "missing field `visible` at line 5 column 5"},
    // Of a type fault and a later syntax fault, the first in the text wins.
    {"type_fault_before_syntax_fault", As::Project, R"({"tracks": 5, x)",
     "invalid type: integer `5`, expected a sequence at line 1 column 12"},
    {"syntax_fault_before_type_fault", As::Project, R"({"tracks": [{"items": [], x}], "tracks": 5})",
     "key must be a string at line 1 column 27"},
    {"missing_field_before_syntax_fault", As::Project, R"({"tracks":[{"items":[]}, x]})",
     "missing field `visible` at line 1 column 23"},
    {"duplicate_before_eof", As::Rect, R"({"x":1,"x")", "duplicate field `x` at line 1 column 10"},
    {"unknown_key_broken_value", As::Project, R"({"label":[1,2 "tracks":[]})",
     "expected `,` or `]` at line 1 column 15"},
    {"truncated_document_no_missing_field", As::Project, R"({"tracks":[{"items":[])",
     "EOF while parsing an object at line 1 column 22"},
};

// Holds no state; it only ties the rows to the test below. Each row runs as a test of its own, so
// one failure does not hide the others.
class ReaderFaults : public ::testing::TestWithParam<ReaderCase> {};

// Three rules decide which fault a row sees. Missing keys are looked for when the record's brace
// closes, so `{"tracks":[{"items":[]}, x]}` fails at column 23, before the stray `x`, while a text
// cut off before that brace gives only the EOF fault. With several keys missing, one is named: an
// item without `kind` and `dest` names `kind`. A repeated key is refused before its colon is
// required, so `{"x":1,"x"` is a duplicate and not an EOF.
TEST_P(ReaderFaults, GivesTheExactText) {
    const ReaderCase& c = GetParam();
    // The text is printed on a mismatch so that the reported column can be counted off in it.
    EXPECT_EQ(outcome(c.as, c.text), c.fault) << c.text;
}

// Without the naming function the tests would be numbered by position, and inserting a row would
// rename those after it.
INSTANTIATE_TEST_SUITE_P(Table, ReaderFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same faults from a command argument: no place, same words.
TEST(ReadValue, ArgumentFaultsCarryNoPlace) {
    struct ArgCase {
        std::string text;
        std::string fault;
    };
    const ArgCase cases[] = {
        {R"({"tracks":[{"items":[]}]})", "missing field `visible`"},
        {R"({"tracks":[],"tracks":[]})", "duplicate field `tracks`"},
        {R"({"tracks":[{"items":[{"id":"a","kind":{"type":"Video"}}],"visible":true}]})",
         "unknown variant `Video`, expected one of `video`, `image`, `text`"},
        {R"({"tracks":[{"items":[{"id":"a","kind":{"type":"video","source_id":"s","source_in_ms":1.5}}],"visible":true}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"tracks":"x\"y\\z\u0001\u007f\n"})",
         R"(invalid type: string "x\"y\\z\u{1}\u{7f}\n", expected a sequence)"},
    };
    for (const auto& c : cases) {
        auto v = cvt::json::parse(c.text);
        // All the texts are well-formed JSON, so a failure here is a mistake in the case itself;
        // the faults under test come from read_value.
        ASSERT_TRUE(v) << c.text;
        auto r = read_value<ProjectDto>(*v);
        // Has to stop the test: the next line asks for an error, which is there only if the
        // reading failed.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.fault);
    }
}

TEST(ReadValue, MinimalItemTakesDefaults) {
    // The item leaves out `source_rect`, `fit` and `speed`, the three keys checked for their
    // defaults below.
    auto r = read_text<ItemDto>(item());
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->source_rect);
    // An absent `fit` stays empty; the reader does not fill in a value such as "cover".
    EXPECT_EQ(r->fit, "");
    EXPECT_EQ(r->speed, 1.0f);
    EXPECT_EQ(r->dest, (RectDto{0, 0, 10, 10}));
}

TEST(ReadValue, SpeedTakesAnyNumberWithinTheFloatRange) {
    // The edges of the 32-bit range. 3.4028235e38 is slightly above the largest float until it is
    // rounded, so a reader that compared the wider value with that maximum before rounding would
    // refuse it. At the other end 1e-50 is smaller than any float above zero and becomes 0 without
    // a fault, unlike 1e39, which the table above shows refused. Negative speeds are read too.
    const std::pair<const char*, float> cases[] = {{"2", 2.0f},     {"-1", -1.0f},
                                                   {"0.2", 0.2f},   {"3.4028235e38", 3.4028235e38f},
                                                   {"1e-50", 0.0f}, {"-3.4028235e38", -3.4028235e38f}};
    for (const auto& [text, want] : cases) {
        // The number goes in without quotes, since a string is refused here, and the comma is the
        // one that item() needs after `extra`.
        auto r = read_text<ItemDto>(item(std::string(R"("speed":)") + text + ","));
        ASSERT_TRUE(r) << text << ": " << r.error();
        // Compared exactly, not within a tolerance: the reader must give the float nearest to the
        // text, as the compiler does for the literal.
        EXPECT_EQ(r->speed, want) << text;
    }
}

TEST(ReadValue, TextKindDefaults) {
    // The tag comes after `content` on purpose: the reader must find `type` wherever it stands
    // before it can tell which keys belong to the variant.
    auto r = read_text<ItemDto>(
        replaced(item(), R"({"type":"image","source_id":"s"})", R"({"content":"Hola","type":"text"})"));
    ASSERT_TRUE(r) << r.error();
    const auto* t = std::get_if<TextKindDto>(&r->kind);
    // The pointer is null when another variant was read, for example if replaced() found nothing
    // and the kind stayed an image. The lines below use it, so the test must stop here.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->content, "Hola");
    EXPECT_FALSE(t->font_path);
    EXPECT_EQ(t->font_size, 96u);
    // 16777215 is 0xFFFFFF, the value that the writer tests spell in hexadecimal.
    EXPECT_EQ(t->color_rgb, 16777215u);
}

TEST(ReadValue, NothingIsKeptOfAFaultyProject) {
    // The first item reads, the second does not: the whole value is refused.
    std::string text = R"({"tracks":[{"items":[)" + item() + "," + item(R"("speed":null,)") + R"(],"visible":true}]})";
    EXPECT_FALSE(read_text<ProjectDto>(text));
}

TEST(Parse, DeepNestingIsRefusedWithoutCrashing) {
    // Deep enough that one call per bracket without a limit could exhaust the stack. parse() reads
    // 127 levels and refuses the 128th bracket, hence column 128. Reading the same text as a
    // project stops sooner: five brackets open the project, its tracks, a track, its items and an
    // item, and the sixth stands where the `id` string is due. A refused bracket is not counted
    // in, so the column is 5.
    const std::string deep(100000, '[');
    auto r = cvt::json::parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
    // A record may come as an array of its values, so the reader goes down
    // tracks, items and the first key of an item before it refuses anything.
    EXPECT_EQ(read_text<ProjectDto>(deep).error(), "invalid type: sequence, expected a string at line 1 column 5");
    std::string objects;
    // Each level takes 5 bytes, so the 128th brace is at 127 * 5 + 1 = 636. The key `a` is unknown
    // to the record, which shows that the limit also holds inside values that are skipped.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(read_text<ProjectDto>(objects).error(), "recursion limit exceeded at line 1 column 636");
    // 127 levels are still read.
    EXPECT_TRUE(cvt::json::parse(std::string(127, '[') + std::string(127, ']')));
    // The brackets are balanced here, so the depth alone causes the refusal.
    EXPECT_EQ(cvt::json::parse(std::string(128, '[') + std::string(128, ']')).error().text(),
              "recursion limit exceeded at line 1 column 128");
}

// A view with no storage at all (what an empty std::string_view holds)
// must be refused like an empty text, with no arithmetic on its null start.
TEST(Parse, ViewWithoutStorageIsAnEmptyText) {
    EXPECT_EQ(cvt::json::parse(std::string_view{}).error().text(), "EOF while parsing a value at line 1 column 0");
}

TEST(Parse, HugeDocumentReads) {
    std::string text = R"({"tracks":[{"items":[)";
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        // The comma goes before every item but the first, because JSON allows none after the last.
        if (i) text += ',';
        text += replaced(item(), R"("id":"a")", "\"id\":\"i" + std::to_string(i) + "\"");
    }
    // Closes the first track; the second one, added below, starts with its own comma.
    text += R"(],"visible":true})";
    // One long title too.
    text += R"(,{"items":[)" + replaced(item(), R"("id":"a")", "\"id\":\"" + std::string(8 << 20, 'x') + "\"") +
            R"(],"visible":true})";
    text += "]}";
    auto r = read_text<ProjectDto>(text);
    ASSERT_TRUE(r) << r.error();
    // Stops the test on a wrong count, so that back() further down is not called on an empty list.
    ASSERT_EQ(r->tracks.at(0).items.size(), static_cast<std::size_t>(n));
    // 8 << 20 is 8388608 bytes, all of which must arrive in the one string.
    EXPECT_EQ(r->tracks.at(1).items.at(0).id.size(), std::size_t{8} << 20);
    // The last id shows that the items kept their order, which the count alone would not.
    EXPECT_EQ(r->tracks[0].items.back().id, "i4999");
}

}  // namespace

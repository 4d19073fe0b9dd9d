// The editing operations through project_apply: one table of list-level
// cases in the compact montage notation, then the cases that need more than
// times and ids (source entry points, speeds, rectangles, reading faults).

#include <gtest/gtest.h>

#include "editing_support.h"
#include "json/read.h"
#include "project/dto.h"

namespace {

using cvt::test::call;
using cvt::test::montage;
using cvt::test::notation;

// Both arguments are pasted in as raw JSON text and not built from parsed values, so a case can
// send what a JSON writer would not produce, such as a repeated key, or 1.0 where a whole number
// belongs.
std::string apply_text(const std::string& project_json, const std::string& ops) {
    return call("project_apply", R"({"project":)" + project_json + R"(,"ops":)" + ops + "}");
}

// The result in notation, or "ERR " and the rejection.
std::string apply(const std::string& project, const std::string& ops) {
    // montage() turns the notation into a project and notation() at the end turns the answer back,
    // so one case goes through reading, editing and writing.
    std::string out = apply_text(cvt::json::to_json(montage(project)), ops);
    // rfind with position 0 can only match at the start, so it works as a starts-with test. A
    // rejection is returned word for word for the caller to compare.
    if (out.rfind("ERR ", 0) == 0) return out;
    auto doc = cvt::json::parse(out);
    // UNPARSABLE means the answer was no JSON, UNREADABLE that it was JSON but no project. Both
    // keep a broken answer apart from a rejection and show its full text in the failed comparison.
    if (!doc) return "UNPARSABLE " + out;
    auto dto = cvt::json::read_value<cvt::project::ProjectDto>(*doc);
    return dto ? notation(*dto) : "UNREADABLE " + out;
}

// Builds the whole rejection of an operation that could not be applied. n is its place in the list
// counted from 1, op its name as sent, and reason comes without a final full stop because the
// fixed ending adds one.
std::string refused(int n, const std::string& op, const std::string& reason) {
    return "ERR La operación " + std::to_string(n) + " («" + op + "») no se pudo aplicar: " + reason +
           ". No se cambió nada.";
}

// One row of the table. In the notation a:0-1000 is item a from 0 to 1000 ms, a bar parts two
// tracks, an exclamation mark stands before a hidden track, and blank text beside a bar is a track
// with no items. The operations themselves number tracks from 0.
struct ApplyCase {
    // Becomes part of the test's name through the lambda that ends the table, so it must be unique
    // there and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    const char* project;
    // Sent as it stands, so even a single operation needs the brackets of a list.
    const char* ops;
    // Owns its text, unlike the other fields, because refused() builds its result at run time and
    // a pointer into it would dangle once the row is made.
    std::string expected;
};

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

// The whole answer is compared, so an item that changed its track, order or time by mistake fails
// the case even if the operation under test did its own part.
TEST_P(ApplyTable, AnswersExactly) {
    const ApplyCase& c = GetParam();
    EXPECT_EQ(apply(c.project, c.ops), c.expected) << c.name;
}

// The shortest piece allowed is 250 ms: cutting 0-500 at 250 passes, and at 249 it is refused.
// split, split_all and trim_item share this reason. A cut on an item's first millisecond gives it
// too, since the left piece would last 0 ms.
const std::string kShort = "El corte dejaría un trozo demasiado corto";

// The reasons also show the order of checks. trim_item looks at the new length before the id, so
// 249 ms for an unknown zz is too short; insert looks at zero length before the track. "La pista N
// no existe" counts from 1, so index 3 reads 4 and the largest index reads 18446744073709551616
// with no wrap to 0, while set_track_visible gives the index as sent. In move_to_end_of_time,
// 18446744073709551000 + 1000 would wrap to 384 in 64 bits, and the second move would then find
// room.
INSTANTIATE_TEST_SUITE_P(
    Operations, ApplyTable,
    ::testing::Values(
        ApplyCase{"empty_list", "b:3000-4000 a:0-1000", "[]", "b:3000-4000 a:0-1000"},
        // split
        ApplyCase{"split_twice_same_point", "a:0-2000",
                  R"([{"op":"split","track":0,"at_ms":1000},{"op":"split","track":0,"at_ms":1000}])",
                  refused(2, "split", kShort)},
        ApplyCase{"split_min_pieces", "a:0-500", R"([{"op":"split","track":0,"at_ms":250}])", "a:0-250 a_b:250-500"},
        ApplyCase{"split_249", "a:0-500", R"([{"op":"split","track":0,"at_ms":249}])", refused(1, "split", kShort)},
        ApplyCase{"split_at_end", "a:0-500", R"([{"op":"split","track":0,"at_ms":500}])",
                  refused(1, "split", "No hay nada que cortar en ese punto")},
        ApplyCase{"split_missing_track", "a:0-500", R"([{"op":"split","track":3,"at_ms":100}])",
                  refused(1, "split", "La pista 4 no existe")},
        ApplyCase{"split_top_track_index", "a:0-500", R"([{"op":"split","track":18446744073709551615,"at_ms":1}])",
                  refused(1, "split", "La pista 18446744073709551616 no existe")},
        ApplyCase{"split_piece_again", "a:0-3000",
                  R"([{"op":"split","track":0,"at_ms":1000},{"op":"split","track":0,"at_ms":2000}])",
                  "a:0-1000 a_b:1000-2000 a_b_b:2000-3000"},
        // The second piece's id must be free in the whole project.
        ApplyCase{"split_id_taken", "a:0-4000 | a_b:0-1000", R"([{"op":"split","track":0,"at_ms":2000}])",
                  "a:0-2000 a_b_b:2000-4000 | a_b:0-1000"},
        ApplyCase{"split_same_item_twice", "a:0-4000",
                  R"([{"op":"split","track":0,"at_ms":2000},{"op":"split","track":0,"at_ms":1000}])",
                  "a:0-1000 a_b_b:1000-2000 a_b:2000-4000"},
        // split_all
        ApplyCase{"split_all_one_track", "a:0-2000 | c:5000-6000", R"([{"op":"split_all","at_ms":1000}])",
                  "a:0-1000 a_b:1000-2000 | c:5000-6000"},
        ApplyCase{"split_all_on_a_start", "a:0-2000 | b:1000-3000", R"([{"op":"split_all","at_ms":1000}])",
                  refused(1, "split_all", kShort)},
        ApplyCase{"split_all_nothing", "a:0-2000", R"([{"op":"split_all","at_ms":2000}])",
                  refused(1, "split_all", "No hay nada que cortar en ese punto")},
        ApplyCase{"split_all_same_ids", "a:0-2000 | a:0-2000", R"([{"op":"split_all","at_ms":1000}])",
                  "a:0-1000 a_b:1000-2000 | a:0-1000 a_b_b:1000-2000"},
        // remove
        ApplyCase{"remove_item", "a:0-1000 b:1000-3000 c:3000-4000", R"([{"op":"remove_item","id":"b"}])",
                  "a:0-1000 c:3000-4000"},
        ApplyCase{"remove_missing", "a:0-1000", R"([{"op":"remove_item","id":"zz"}])",
                  refused(1, "remove_item", "El elemento «zz» ya no existe")},
        ApplyCase{"remove_and_close", "a:0-1000 b:1000-3000 c:3000-4000 | d:3000-4000",
                  R"([{"op":"remove_and_close","id":"b"}])", "a:0-1000 c:1000-2000 | d:3000-4000"},
        // move_item
        ApplyCase{"move_touching", "a:0-1000 b:2000-3000", R"([{"op":"move_item","id":"b","start_ms":1000}])",
                  "a:0-1000 b:1000-2000"},
        ApplyCase{"move_one_ms_early", "a:0-1000 b:2000-3000", R"([{"op":"move_item","id":"b","start_ms":999}])",
                  refused(1, "move_item", "Ahí ya hay otro elemento en esa pista")},
        ApplyCase{"move_over_itself", "a:0-1000", R"([{"op":"move_item","id":"a","start_ms":500,"track":null}])",
                  "a:500-1500"},
        ApplyCase{"move_other_track_sorted", "a:0-1000 | b:0-500 c:2000-2500",
                  R"([{"op":"move_item","id":"a","start_ms":500,"track":1}])", " | b:0-500 a:500-1500 c:2000-2500"},
        ApplyCase{"move_missing_track", "a:0-1000", R"([{"op":"move_item","id":"a","start_ms":0,"track":2}])",
                  refused(1, "move_item", "La pista 3 no existe")},
        // Ids are not unique: the moved item is left out of the check by its place.
        ApplyCase{"move_over_same_id", "x:0-1000 x:2000-3000", R"([{"op":"move_item","id":"x","start_ms":2500}])",
                  refused(1, "move_item", "Ahí ya hay otro elemento en esa pista")},
        // An end beyond the range counts as the end of time, never as a wrapped small number.
        ApplyCase{
            "move_to_end_of_time", "a:0-1000 b:2000-3000",
            R"([{"op":"move_item","id":"a","start_ms":18446744073709551000},{"op":"move_item","id":"b","start_ms":18446744073709551500}])",
            refused(2, "move_item", "Ahí ya hay otro elemento en esa pista")},
        ApplyCase{"move_equal_start_goes_after", "a:0-0 | b:0-1000",
                  R"([{"op":"move_item","id":"b","start_ms":0,"track":0}])", "a:0-0 b:0-1000 | "},
        // tracks
        ApplyCase{"add_track", "a:0-1000", R"([{"op":"add_track","ignored":1}])", "a:0-1000 | "},
        ApplyCase{"add_sixth_track", " | | | | ", R"([{"op":"add_track"}])",
                  refused(1, "add_track", "Máximo 5 pistas")},
        ApplyCase{"remove_last_track", "a:0-1000", R"([{"op":"remove_track","index":0}])",
                  refused(1, "remove_track", "Tiene que quedar al menos una pista")},
        ApplyCase{"remove_track_out_of_range", "a:0-1000", R"([{"op":"remove_track","index":1}])",
                  refused(1, "remove_track", "La pista 2 no existe")},
        ApplyCase{"move_track_up", "a:0-1 | b:0-1 | c:0-1", R"([{"op":"move_track","from":0,"to":2}])",
                  "b:0-1 | c:0-1 | a:0-1"},
        ApplyCase{"move_track_down", "a:0-1 | b:0-1 | c:0-1", R"([{"op":"move_track","from":2,"to":0}])",
                  "c:0-1 | a:0-1 | b:0-1"},
        ApplyCase{"move_track_to_missing", "a:0-1 | b:0-1", R"([{"op":"move_track","from":0,"to":2}])",
                  refused(1, "move_track", "La pista 3 no existe")},
        ApplyCase{"track_visible", "a:0-1 | b:0-1", R"([{"op":"set_track_visible","index":1,"visible":false}])",
                  "a:0-1 | ! b:0-1"},
        ApplyCase{"track_visible_missing", "a:0-1", R"([{"op":"set_track_visible","index":3,"visible":false}])",
                  refused(1, "set_track_visible", "no está la pista 3")},
        // trim_item
        ApplyCase{"trim_short_before_lookup", "a:0-1000",
                  R"([{"op":"trim_item","id":"zz","start_ms":0,"duration_ms":249}])", refused(1, "trim_item", kShort)},
        ApplyCase{"trim_missing", "a:0-1000", R"([{"op":"trim_item","id":"zz","start_ms":0,"duration_ms":250}])",
                  refused(1, "trim_item", "El elemento «zz» ya no existe")},
        ApplyCase{"trim_into_neighbour", "a:0-1000 b:1000-2000",
                  R"([{"op":"trim_item","id":"a","start_ms":0,"duration_ms":1001}])",
                  refused(1, "trim_item", "Ahí ya hay otro elemento en esa pista")},
        ApplyCase{"trim_over_same_id", "x:0-1000 x:2000-3000",
                  R"([{"op":"trim_item","id":"x","start_ms":0,"duration_ms":2500}])",
                  refused(1, "trim_item", "Ahí ya hay otro elemento en esa pista")},
        ApplyCase{
            "trim_resorts", "a:0-1000 b:2000-3000",
            R"([{"op":"trim_item","id":"b","start_ms":2500,"duration_ms":300},{"op":"trim_item","id":"a","start_ms":4000,"duration_ms":500}])",
            "b:2500-2800 a:4000-4500"},
        ApplyCase{"trim_before_source_wins_over_overlap", "b:0-900 a:1000-2000",
                  R"([{"op":"trim_item","id":"a","start_ms":0,"duration_ms":2000}])",
                  refused(1, "trim_item", "No hay más vídeo antes de ese punto")},
        ApplyCase{"trim_video_before_source", "a:1000-2000",
                  R"([{"op":"trim_item","id":"a","start_ms":0,"duration_ms":2000}])",
                  refused(1, "trim_item", "No hay más vídeo antes de ese punto")},
        // insert
        ApplyCase{
            "insert_zero_first", "a:0-1000",
            R"([{"op":"insert","track":9,"item":{"id":"n","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":0,"dest":{"x":0,"y":0,"width":1,"height":1}}}])",
            refused(1, "insert", "Un elemento no puede durar cero")},
        ApplyCase{
            "insert_missing_track", "a:0-1000",
            R"([{"op":"insert","track":5,"item":{"id":"n","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":10,"dest":{"x":0,"y":0,"width":1,"height":1}}}])",
            refused(1, "insert", "La pista 6 no existe")},
        ApplyCase{
            "insert_overlap", "a:0-1000",
            R"([{"op":"insert","track":0,"item":{"id":"n","kind":{"type":"image","source_id":"p"},"start_ms":999,"duration_ms":10,"dest":{"x":0,"y":0,"width":1,"height":1}}}])",
            refused(1, "insert", "Ahí ya hay otro elemento en esa pista")},
        ApplyCase{
            "insert_short_same_id", "b:2000-3000 | a:0-1000",
            R"([{"op":"insert","track":0,"item":{"id":"b","kind":{"type":"image","source_id":"p"},"start_ms":1000,"duration_ms":1,"dest":{"x":0,"y":0,"width":1,"height":1}}}])",
            "b:1000-1001 b:2000-3000 | a:0-1000"},
        // all or nothing across operations
        ApplyCase{
            "later_failure_drops_earlier", "a:0-2000",
            R"([{"op":"add_track"},{"op":"split","track":0,"at_ms":1000},{"op":"remove_item","id":"a"},{"op":"remove_item","id":"a"}])",
            refused(4, "remove_item", "El elemento «a» ya no existe")},
        ApplyCase{
            "refit_word_checked_first", "a:0-2000",
            R"([{"op":"add_track"},{"op":"refit","from":"vertical","to":"horizontal"},{"op":"refit","from":"Vertical","to":"x"}])",
            "ERR Orientación desconocida: Vertical"},
        ApplyCase{"refit_to_word", "a:0-2000", R"([{"op":"refit","from":"vertical","to":"horizontal "}])",
                  "ERR Orientación desconocida: horizontal "}),
    [](const ::testing::TestParamInfo<ApplyCase>& i) { return std::string(i.param.name); });

// Faults of the list itself reach the user as the argument's fault.
TEST(ApplyReading, ArgumentFaultsNameOps) {
    // These messages take this prefix in place of the numbered text refused() builds, because they
    // come from reading the arguments and not from applying an operation.
    const std::string pre = "ERR invalid args `ops` for command `project_apply`: ";
    // Rows hold the raw list and the end of its message. Names are matched with their case, so
    // Split is unknown. A repeated key is refused and does not overwrite the first, 1.0 does not
    // count as an integer, and 4294967296 is the first value past 32 unsigned bits.
    struct {
        const char* ops;
        std::string fault;
    } cases[] = {
        {R"({"op":"add_track"})", "invalid type: map, expected a sequence"},
        {R"([{"op":"Split"}])",
         "unknown variant `Split`, expected one of `split`, `split_all`, `remove_item`, `remove_and_close`, "
         "`move_item`, `add_track`, `remove_track`, `move_track`, `set_speed`, `trim_item`, `set_dest`, "
         "`set_source_rect`, `set_track_visible`, `insert`, `refit`"},
        {R"([{"track":0}])", "missing field `op`"},
        {R"([{"op":"add_track","op":"add_track"}])", "duplicate field `op`"},
        {R"([{"op":3}])", "invalid type: integer `3`, expected variant identifier"},
        {R"([7])", "invalid type: integer `7`, expected internally tagged enum OpDto"},
        {R"([{"op":"split","at_ms":5}])", "missing field `track`"},
        {R"([{"op":"split","track":0,"at_ms":-1}])", "invalid value: integer `-1`, expected u64"},
        {R"([{"op":"split","track":0,"at_ms":1.0}])", "invalid type: floating point `1.0`, expected u64"},
        {R"([{"op":"move_item","id":"a","start_ms":0,"start_ms":1}])", "duplicate field `start_ms`"},
        {R"([{"op":"set_speed","id":"a","speed":null}])", "invalid type: null, expected f32"},
        {R"([{"op":"set_dest","id":"a","rect":{"x":0,"y":0,"width":-1,"height":1}}])",
         "invalid value: integer `-1`, expected u32"},
        {R"([{"op":"set_dest","id":"a","rect":{"x":0,"y":0,"width":4294967296,"height":1}}])",
         "invalid value: integer `4294967296`, expected u32"},
        {R"([{"op":"insert","track":0,"item":{"id":"n","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":5}}])",
         "missing field `dest`"},
        {R"([{"op":"insert","track":0,"item":{"id":"n","kind":{"type":"Video"},"start_ms":0,"duration_ms":5,"dest":{"x":0,"y":0,"width":1,"height":1}}}])",
         "unknown variant `Video`, expected one of `video`, `image`, `text`"},
        {R"([{"op":"refit","from":"vertical"}])", "missing field `to`"},
    };
    // The project is valid in every row, so the fault can only come from the list.
    for (const auto& c : cases) EXPECT_EQ(apply("a:0-1000", c.ops), pre + c.fault) << c.ops;
    // An argument left out altogether has a wording of its own, different from a field missing
    // inside a value.
    EXPECT_EQ(call("project_apply", R"({"project":{"tracks":[]}})"),
              "ERR invalid args `ops` for command `project_apply`: command project_apply missing required key ops");
    // Here the list is valid and empty, and the prefix names the project instead. The tracks are
    // required even when there is no operation to apply.
    EXPECT_EQ(call("project_apply", R"({"ops":[],"project":{}})"),
              "ERR invalid args `project` for command `project_apply`: missing field `tracks`");
}

// The numbers in the tests below come from this project. Item v is a video at speed 2 whose source
// entry is 1000 ms, so each millisecond of timeline uses 2 ms of source. Items t and i sit on a
// hidden track. Keys such as source_rect are left out, so the answers also show the defaults.
const char* kVideoKind =
    R"({"tracks":[{"items":[{"id":"v","kind":{"type":"video","source_id":"principal","source_in_ms":1000},"start_ms":0,"duration_ms":3000,"dest":{"x":310,"y":1320,"width":460,"height":340},"speed":2}],"visible":true},)"
    R"({"items":[{"id":"t","kind":{"type":"text","content":"Hola"},"start_ms":0,"duration_ms":1000,"dest":{"x":0,"y":0,"width":1080,"height":1920},"fit":"Contain"},)"
    R"({"id":"i","kind":{"type":"image","source_id":"img"},"start_ms":5000,"duration_ms":1000,"dest":{"x":0,"y":0,"width":10,"height":10},"fit":"contain"}],"visible":false}]})";

// The notation has no place for a source entry, so this test and the ones after it search the
// answer's JSON text. Key order and number format count in such a search.
TEST(ApplyDetail, SplitMovesTheSourceEntryAtTheItemsSpeed) {
    std::string out = apply_text(kVideoKind, R"([{"op":"split","track":0,"at_ms":1500}])");
    // The first piece keeps the id and the entry of 1000; only its length goes down, from 3000 to
    // 1500.
    EXPECT_NE(
        out.find(
            R"({"id":"v","kind":{"type":"video","source_id":"principal","source_in_ms":1000},"start_ms":0,"duration_ms":1500,)"),
        std::string::npos)
        << out;
    // The entry moves by the cut's distance from the item's start times the speed: 1000 + 1500 × 2
    // = 4000. Without the factor it would be 2500, and the second piece would repeat 1500 ms of
    // source the first has already used.
    EXPECT_NE(
        out.find(
            R"({"id":"v_b","kind":{"type":"video","source_id":"principal","source_in_ms":4000},"start_ms":1500,"duration_ms":1500,"dest":{"x":310,"y":1320,"width":460,"height":340},"source_rect":null,"fit":"cover","speed":2.0})"),
        std::string::npos)
        << out;
}

// Trimming the start must leave the remaining frames at their place on the timeline, so the source
// entry moves along with the start.
TEST(ApplyDetail, TrimMovesTheSourceEntry) {
    // +500 ms of timeline at speed 2 moves the entry 1000 ms on; the track is hidden or not, it does not matter.
    std::string out = apply_text(kVideoKind, R"([{"op":"trim_item","id":"v","start_ms":500,"duration_ms":2500}])");
    // 1000 + 500 × 2 = 2000. The item still ends at 500 + 2500 = 3000.
    EXPECT_NE(out.find(R"("source_in_ms":2000},"start_ms":500,"duration_ms":2500)"), std::string::npos) << out;
    // Left by 500 ms at speed 2 reaches exactly the source's start.
    out = apply_text(
        kVideoKind,
        R"([{"op":"trim_item","id":"v","start_ms":500,"duration_ms":2500},{"op":"trim_item","id":"v","start_ms":0,"duration_ms":400}])");
    // The second operation works on what the first one left: 2000 − 500 × 2 = 1000. The new length
    // of 400 has no part in the sum.
    EXPECT_NE(out.find(R"("source_in_ms":1000},"start_ms":0,"duration_ms":400)"), std::string::npos) << out;
}

// The speed written back is the one put to use and not the one sent: above 3 it becomes 3, a
// positive value under a third becomes a third, and zero or a negative becomes 1.
TEST(ApplyDetail, SpeedIsStoredEffective) {
    struct {
        const char* speed;
        // Kept as text because the number's format is checked too: 0.4 must not come back with the
        // extra digits of a wider type, and a whole number keeps its .0.
        const char* stored;
    } cases[] = {{"10", "3.0"}, {"0", "1.0"}, {"-2", "1.0"}, {"0.1", "0.33333334"}, {"0.4", "0.4"}, {"1.5", "1.5"}};
    for (const auto& c : cases) {
        std::string out =
            apply_text(kVideoKind, std::string(R"([{"op":"set_speed","id":"v","speed":)") + c.speed + "}]");
        // The closing brace ends the number, so 0.4 cannot pass for the start of 0.40000001.
        EXPECT_NE(out.find(std::string(R"("fit":"cover","speed":)") + c.stored + "}"), std::string::npos)
            << c.speed << out;
    }
    // An item that is there but is no video gets a reason of its own, apart from the unknown id
    // below.
    EXPECT_EQ(apply_text(kVideoKind, R"([{"op":"set_speed","id":"t","speed":2}])"),
              refused(1, "set_speed", "«t»: solo el vídeo tiene velocidad"));
    EXPECT_EQ(apply_text(kVideoKind, R"([{"op":"set_speed","id":"zz","speed":2}])"),
              refused(1, "set_speed", "no está el elemento «zz»"));
}

TEST(ApplyDetail, RectanglesAndFit) {
    // Both operations reach an item on a hidden track. A negative position, a width of 0 and the
    // largest 32-bit height are stored as sent; set_dest does not clamp them.
    std::string out = apply_text(
        kVideoKind,
        R"([{"op":"set_dest","id":"i","rect":{"x":-20,"y":5,"width":0,"height":4294967295}},{"op":"set_source_rect","id":"i","rect":{"x":1,"y":2,"width":3,"height":4}}])");
    // The fit sent with the item is still there after both edits, and the speed, which was not
    // sent, is written with its default of 1.0.
    EXPECT_NE(
        out.find(
            R"("dest":{"x":-20,"y":5,"width":0,"height":4294967295},"source_rect":{"x":1,"y":2,"width":3,"height":4},"fit":"contain","speed":1.0)"),
        std::string::npos)
        << out;
    // "Contain" is not contain: it comes back as cover.
    EXPECT_NE(
        out.find(
            R"("font_path":null,"font_size":96,"color_rgb":16777215},"start_ms":0,"duration_ms":1000,"dest":{"x":0,"y":0,"width":1080,"height":1920},"source_rect":null,"fit":"cover")"),
        std::string::npos)
        << out;
    // A title draws text and has no picture to cut a part from, so the operation is refused and
    // the rectangle is not stored for later.
    EXPECT_EQ(
        apply_text(kVideoKind, R"([{"op":"set_source_rect","id":"t","rect":{"x":1,"y":2,"width":3,"height":4}}])"),
        refused(1, "set_source_rect", "«t»: un rótulo no recorta ningún origen"));
    // An unknown id reads the same here as in set_speed, while remove_item and trim_item say that
    // the element no longer exists.
    EXPECT_EQ(apply_text(kVideoKind, R"([{"op":"set_dest","id":"zz","rect":{"x":1,"y":2,"width":3,"height":4}}])"),
              refused(1, "set_dest", "no está el elemento «zz»"));
}

// The canvas goes from 1080×1920 to 1920×1080, so x and width are multiplied by 16/9, y and height
// by 9/16, and the results are rounded to whole pixels.
TEST(ApplyDetail, RefitScalesEveryTrackAndTitleSize) {
    std::string out = apply_text(kVideoKind, R"([{"op":"refit","from":"vertical","to":"horizontal"}])");
    // 310 × 16/9 = 551.1, 1320 × 9/16 = 742.5, which goes up to 743, 460 × 16/9 = 817.8 and 340 ×
    // 9/16 = 191.25.
    EXPECT_NE(out.find(R"("dest":{"x":551,"y":743,"width":818,"height":191})"), std::string::npos) << out;
    // The title size follows the height: 96 × 9/16 = 54. Scaled by the width it would have grown
    // to 171.
    EXPECT_NE(out.find(R"("font_size":54,)"), std::string::npos) << out;
    // A title over the whole old canvas covers the whole new one. Its track is hidden, so this
    // also shows that refit does not skip hidden tracks.
    EXPECT_NE(out.find(R"("dest":{"x":0,"y":0,"width":1920,"height":1080})"), std::string::npos) << out;
    // Back again restores the full canvas; the same orientation changes nothing.
    out = apply_text(
        kVideoKind,
        R"([{"op":"refit","from":"vertical","to":"horizontal"},{"op":"refit","from":"horizontal","to":"vertical"},{"op":"refit","from":"vertical","to":"vertical"}])");
    // 1080 × 16/9 = 1920 and 1920 × 9/16 = 1080 leave nothing to round, so the way back is exact
    // for this box.
    EXPECT_NE(out.find(R"("dest":{"x":0,"y":0,"width":1080,"height":1920})"), std::string::npos) << out;
    // A tiny box keeps one pixel; positions at the edge of the range do not overflow.
    out = apply_text(
        R"({"tracks":[{"items":[{"id":"a","kind":{"type":"text","content":"x","font_size":1},"start_ms":0,"duration_ms":1,"dest":{"x":9223372036854775807,"y":-9223372036854775808,"width":0,"height":4294967295}}],"visible":true}]})",
        R"([{"op":"refit","from":"vertical","to":"horizontal"}])");
    // 1 × 9/16 = 0.56 comes back as 1, so the title does not shrink to nothing.
    EXPECT_NE(out.find(R"("font_size":1,)"), std::string::npos) << out;
    // x times 16/9 does not fit in 64 signed bits and stops at the largest value. y is −2^63 ×
    // 9/16, which comes out exact. The width of 0 comes back as 1.
    EXPECT_NE(out.find(R"("dest":{"x":9223372036854775807,"y":-5188146770730811392,"width":1,"height":1})"),
              std::string::npos)
        << out;
}

}  // namespace

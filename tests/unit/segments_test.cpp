// Kept segments, the output timeline, muted ranges, cuts and snapping points.

#include <gtest/gtest.h>

#include "editing_support.h"
#include "project/segments.h"

namespace {

using namespace cvt::project;
using cvt::test::call;
using Segs = std::vector<Segment>;

// The first two rows fix the shortest segment kept: 500 ms stays, 499 ms goes, and a list with
// nothing left is Empty. The list is sorted by start before neighbours are compared. Segments that
// touch, 0..1000 and 1000..2000, are accepted, while a start of 999 against an end of 1000 is
// Overlapping.
TEST(ValidateSegments, Table) {
    struct {
        Segs in;
        tl::expected<Segs, SegmentsError> out;
    } cases[] = {
        {{{0, 500}}, Segs{{0, 500}}},
        {{{0, 499}}, tl::unexpected(SegmentsError::Empty)},
        {{}, tl::unexpected(SegmentsError::Empty)},
        {{{1000, 2000}, {0, 1000}}, Segs{{0, 1000}, {1000, 2000}}},
        {{{0, 1000}, {999, 2000}}, tl::unexpected(SegmentsError::Overlapping)},
        // Short and backwards segments go before the overlap test.
        {{{0, 2000}, {100, 400}, {5000, 3000}}, Segs{{0, 2000}}},
        // Equal starts keep their order (then overlap).
        {{{0, 600}, {0, 700}}, tl::unexpected(SegmentsError::Overlapping)},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_segments(c.in), c.out);
}

// Translates a range of source time into positions on the output, where kept segments lie end to
// end. Here source 0..1000 fills output 0..1000, and source 2000..3000 fills output 1000..2000.
TEST(MapToTimeline, ClosesUpAcrossCuts) {
    const Segs kept{{0, 1000}, {2000, 3000}};
    // The range covers 500..1000 of the first segment and 2000..2500 of the second. These become
    // 500..1000 and 1000..1500, which touch on the output and so come back as one piece.
    EXPECT_EQ(map_to_timeline(kept, 500, 2500), (Segs{{500, 1500}}));
    // The range is exactly the removed gap; touching a kept segment at either edge contributes
    // nothing.
    EXPECT_EQ(map_to_timeline(kept, 1000, 2000), Segs{});
    // Source time past the last kept segment is clipped: 2500..3000 is all that remains of the
    // range, giving 1500..2000.
    EXPECT_EQ(map_to_timeline(kept, 2500, 9000), (Segs{{1500, 2000}}));
    EXPECT_EQ(map_to_timeline(kept, 0, 9000), (Segs{{0, 2000}}));
    EXPECT_EQ(map_to_timeline(kept, 700, 700), Segs{});
    // A backwards range, like the zero-length one above, gives an empty list and not an error.
    EXPECT_EQ(map_to_timeline(kept, 900, 100), Segs{});
    // Out of order kept segments do not touch on the output: two pieces.
    EXPECT_EQ(map_to_timeline(Segs{{2000, 3000}, {0, 1000}}, 500, 2500), (Segs{{0, 500}, {1500, 2000}}));
}

// "hola" spans the cut: 900..1000 stays put and 2000..2100 becomes 1000..1100, so a single cue
// 900..1100 results. "cortada" lies wholly in the gap and disappears. "fin" moves back by the 1000
// ms removed before it.
TEST(CuesOnTimeline, OnePiecePerWordAndBlankWordsDropped) {
    const Segs kept{{0, 1000}, {2000, 3000}};
    // The second blank word is an ideographic space and a tab, so blank means more than ASCII
    // spaces.
    std::vector<TranscriptWord> words{
        {"hola", 900, 2100}, {" ", 0, 500}, {"\u3000\t", 0, 500}, {"cortada", 1200, 1800}, {"fin", 2500, 2600}};
    EXPECT_EQ(cues_on_timeline(words, kept), (std::vector<TranscriptWord>{{"hola", 900, 1100}, {"fin", 1500, 1600}}));
}

TEST(AddRange, SortsAndMerges) {
    Segs r;
    add_range(r, 100, 200);
    add_range(r, 0, 100);
    EXPECT_EQ(r, (Segs{{0, 200}}));
    add_range(r, 500, 600);
    // 150..550 overlaps both 0..200 and 500..600, so one call has to bridge them into a single
    // 0..600.
    add_range(r, 150, 550);
    EXPECT_EQ(r, (Segs{{0, 600}}));
    // Deliberately unsorted, with an empty entry 5..5. Adding the empty range 50..50 must return
    // before any tidying, so the list stays exactly as it was.
    Segs untouched{{900, 950}, {0, 10}, {5, 5}};
    add_range(untouched, 50, 50);
    EXPECT_EQ(untouched, (Segs{{900, 950}, {0, 10}, {5, 5}}));
    // A real range does tidy the entire list: it comes out sorted, and 5..5, which lies inside
    // 0..10, is no longer listed.
    add_range(untouched, 20, 30);
    EXPECT_EQ(untouched, (Segs{{0, 10}, {20, 30}, {900, 950}}));
}

// Goes through the command by name, so argument decoding and the wording of errors are checked
// too. Remainders under 500 ms are discarded: cutting 300..9800 leaves 300 ms and 200 ms, hence no
// clip at all, while cutting 9600..9800 leaves a 200 ms tail, reported as one discarded piece of
// 200 ms.
TEST(ApplyCut, CommandTable) {
    struct {
        const char* args;
        const char* answer;
    } cases[] = {
        {R"("segments":[{"start_ms":0,"end_ms":10000}],"cutStartMs":4000,"cutEndMs":6000)",
         R"({"segments":[{"start_ms":0,"end_ms":4000},{"start_ms":6000,"end_ms":10000}],"discarded":0,"discarded_ms":0})"},
        {R"("segments":[{"start_ms":0,"end_ms":10000}],"cutStartMs":300,"cutEndMs":9800)",
         "ERR Ese corte eliminaría el clip entero"},
        {R"("segments":[{"start_ms":0,"end_ms":10000}],"cutStartMs":9700,"cutEndMs":12000)",
         R"({"segments":[{"start_ms":0,"end_ms":9700}],"discarded":0,"discarded_ms":0})"},
        {R"("segments":[{"start_ms":0,"end_ms":10000}],"cutStartMs":9600,"cutEndMs":9800)",
         R"({"segments":[{"start_ms":0,"end_ms":9600}],"discarded":1,"discarded_ms":200})"},
        // No cut: the checked list, short segments dropped without being counted.
        {R"("segments":[{"start_ms":3000,"end_ms":4000},{"start_ms":0,"end_ms":100},{"start_ms":0,"end_ms":1000}],"cutStartMs":5000,"cutEndMs":5000)",
         R"({"segments":[{"start_ms":0,"end_ms":1000},{"start_ms":3000,"end_ms":4000}],"discarded":0,"discarded_ms":0})"},
        // A cut that only touches a segment leaves it whole; remainders are not merged.
        {R"("segments":[{"start_ms":0,"end_ms":1000},{"start_ms":1000,"end_ms":2000},{"start_ms":3000,"end_ms":4000}],"cutStartMs":2000,"cutEndMs":3000)",
         R"({"segments":[{"start_ms":0,"end_ms":1000},{"start_ms":1000,"end_ms":2000},{"start_ms":3000,"end_ms":4000}],"discarded":0,"discarded_ms":0})"},
        {R"("segments":[{"start_ms":0,"end_ms":400}],"cutStartMs":0,"cutEndMs":1)",
         "ERR Selección temporal inválida: Empty"},
        {R"("segments":[{"start_ms":0,"end_ms":1000},{"start_ms":500,"end_ms":1500}],"cutStartMs":0,"cutEndMs":1)",
         "ERR Selección temporal inválida: Overlapping"},
        {R"("segments":[],"cutStartMs":-1,"cutEndMs":1)",
         "ERR invalid args `cutStartMs` for command `apply_cut`: invalid value: integer `-1`, expected u64"},
        {R"("segments":[{"start_ms":0}],"cutStartMs":0,"cutEndMs":1)",
         "ERR invalid args `segments` for command `apply_cut`: missing field `end_ms`"},
    };
    // The cases hold only the members of the argument object; the braces are added here.
    for (const auto& c : cases) EXPECT_EQ(call("apply_cut", std::string("{") + c.args + "}"), c.answer) << c.args;
}

TEST(CutWord, BoundsFollowSilences) {
    // Every case starts from the same 60-second segment, and this fragment ends in a comma so that
    // the rest of the arguments can follow.
    const std::string seg = R"("segments":[{"start_ms":0,"end_ms":60000}],)";
    struct {
        const char* rest;
        const char* answer;
    } cases[] = {
        // No silence: 60 ms either side.
        {R"("startMs":10000,"endMs":10400,"silences":[],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":0,"end_ms":9940},{"start_ms":10460,"end_ms":60000}],"cut_start_ms":9940,"cut_end_ms":10460})"},
        // A silence 100..400 ms after the word: the cut ends in its middle.
        {R"("startMs":10000,"endMs":10400,"silences":[{"start_ms":10500,"end_ms":10800}],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":0,"end_ms":9940},{"start_ms":10650,"end_ms":60000}],"cut_start_ms":9940,"cut_end_ms":10650})"},
        // A silence ending 151 ms before the word is not used; 150 ms is.
        {R"("startMs":10000,"endMs":10400,"silences":[{"start_ms":9000,"end_ms":9849}],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":0,"end_ms":9940},{"start_ms":10460,"end_ms":60000}],"cut_start_ms":9940,"cut_end_ms":10460})"},
        {R"("startMs":10000,"endMs":10400,"silences":[{"start_ms":9000,"end_ms":9850},{"start_ms":9200,"end_ms":9800}],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":0,"end_ms":9425},{"start_ms":10460,"end_ms":60000}],"cut_start_ms":9425,"cut_end_ms":10460})"},
        // One silence under the whole word: the cut never starts after the word's start.
        {R"("startMs":10000,"endMs":10400,"silences":[{"start_ms":9990,"end_ms":12000}],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":0,"end_ms":10000},{"start_ms":10995,"end_ms":60000}],"cut_start_ms":10000,"cut_end_ms":10995})"},
        // Duration 0: the cut ends at the word's end.
        {R"("startMs":10000,"endMs":10400,"silences":[],"sourceDurationMs":0)",
         R"({"segments":[{"start_ms":0,"end_ms":9940},{"start_ms":10400,"end_ms":60000}],"cut_start_ms":9940,"cut_end_ms":10400})"},
        {R"("startMs":30,"endMs":59990,"silences":[],"sourceDurationMs":60000)",
         "ERR Ese corte eliminaría el clip entero"},
        {R"("startMs":30,"endMs":100,"silences":[],"sourceDurationMs":60000)",
         R"({"segments":[{"start_ms":160,"end_ms":60000}],"cut_start_ms":0,"cut_end_ms":160})"},
        {R"("startMs":30,"endMs":100,"silences":[])",
         "ERR invalid args `sourceDurationMs` for command `cut_word`: command cut_word missing required key "
         "sourceDurationMs"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("cut_word", "{" + seg + c.rest + "}"), c.answer) << c.rest;
}

// The answer is sorted, has no repeats and includes 0 even for an empty project. Item a covers
// 1000..2000 and b covers 2000..2500, so their shared edge is listed once. Item c sits on a track
// that is not visible, yet its end at 700 still counts.
TEST(ProjectMagnets, EdgesOfEveryOtherItem) {
    const std::string project =
        R"({"tracks":[{"items":[{"id":"a","kind":{"type":"image","source_id":"p"},"start_ms":1000,"duration_ms":1000,"dest":{"x":0,"y":0,"width":1,"height":1}},)"
        R"({"id":"b","kind":{"type":"image","source_id":"p"},"start_ms":2000,"duration_ms":500,"dest":{"x":0,"y":0,"width":1,"height":1}}],"visible":true},)"
        R"({"items":[{"id":"c","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":700,"dest":{"x":0,"y":0,"width":1,"height":1}}],"visible":false}]})";
    EXPECT_EQ(call("project_magnets", R"({"project":)" + project + R"(,"exceptId":"nadie"})"),
              "[0,700,1000,2000,2500]");
    // A null exceptId leaves nothing out, the same as an id that matches no item.
    EXPECT_EQ(call("project_magnets", R"({"project":)" + project + R"(,"exceptId":null})"), "[0,700,1000,2000,2500]");
    // Leaving out b removes 2500 only; 2000 stays because it is also the end of a.
    EXPECT_EQ(call("project_magnets", R"({"project":)" + project + R"(,"exceptId":"b"})"), "[0,700,1000,2000]");
    // The exceptId key may be missing altogether.
    EXPECT_EQ(call("project_magnets", R"({"project":{"tracks":[]}})"), "[0]");
}

}  // namespace

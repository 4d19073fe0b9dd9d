// The ranking of a broadcast's moments from viewers' clips and markers, and
// the answer records built from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "highlight/moments.h"
#include "highlight/stream_moments.h"
#include "json/numfmt.h"
#include "json/read.h"

namespace cvt::highlight {
namespace {

using twitch::StreamMarker;

// A clip's view count is 32 bits wide. Larger counts read from a page are held at this value, and
// 201 clips carrying it make a sum that needs 64 bits.
constexpr std::uint32_t kMaxViews = std::numeric_limits<std::uint32_t>::max();

// The title is derived from the id, so an expected title also tells which clip supplied it. The id
// is used twice and therefore copied, while the creator is moved.
HighlightClip clip(std::string id, std::uint64_t offset_ms, std::uint64_t duration_ms, std::uint32_t views,
                   std::string creator) {
    return {id, "título " + id, std::move(creator), offset_ms, duration_ms, views};
}

// A, B and C of the worked example: A and B overlap, C stands apart.
std::vector<HighlightClip> abc() {
    // A spans 100000 to 130000 and B 110000 to 130000; C starts 70000 ms after both have ended.
    // "Ana" and "ana" differ only in case, so the creator counts below also show that case is
    // ignored.
    return {clip("A", 100000, 30000, 50, "Ana"), clip("B", 110000, 20000, 10, "ana"),
            clip("C", 200000, 30000, 5, "Luis")};
}

// The cap is the broadcast's length in milliseconds, one hour unless a test says otherwise, and 0
// means no cut. The lists are taken by value because the ranking consumes them, which leaves a
// caller's own vector usable for a second call.
std::vector<HighlightMoment> rank(std::vector<HighlightClip> clips, std::vector<StreamMarker> markers = {},
                                  std::uint64_t cap = 3600000) {
    return rank_stream_moments(std::move(clips), std::move(markers), cap, HighlightParams{});
}

// Scores are compared as the text the JSON answer prints, so a difference in the last float digit,
// 0.65 against 0.65000004, fails the test.
std::string f32(float f) { return json::format_f32(f); }

std::vector<std::string> scores(const std::vector<HighlightMoment>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(f32(m.score));
    return out;
}

std::string reason_of(const HighlightMoment& m) { return moment_reason(m); }

// The input must already be sorted. The middle is lower + (upper - lower) / 2 rather than a halved
// sum, since adding two values near UINT64_MAX would wrap.
TEST(HighlightMedian, EvenCountsTakeTheLowerMiddlePlusHalfTheGapRoundedDown) {
    struct Case {
        std::vector<std::uint64_t> sorted;
        std::uint64_t median;
    };
    // For {1, 4, 9, 10} the middle pair is 4 and 9: the gap of 5 halves to 2, giving 6. {1, 2} has
    // a gap of 1, which halves to 0, so the lower value stays.
    const Case cases[] = {
        {{10000, 13000}, 11500},
        {{7}, 7},
        {{1, 2, 3}, 2},
        {{1, 2}, 1},
        {{0, UINT64_MAX}, UINT64_MAX / 2},
        {{UINT64_MAX - 1, UINT64_MAX}, UINT64_MAX - 1},
        {{1, 4, 9, 10}, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(median_u64(c.sorted), c.median) << c.sorted.size() << " " << c.sorted[0];
}

TEST(HighlightRanking, ClipsCloseTogetherFormOneScoredMoment) {
    auto ms = rank(abc());
    ASSERT_EQ(ms.size(), 2u);

    const HighlightMoment& first = ms[0];
    // The two scores of this test fit 0.55 * popularity + 0.15 * agreement when consensus is 0:
    // here 0.55 + 0.15 * 0.6667 = 0.65, and for the second moment 0.55 * 0.43586 + 0.15 * 0.5 =
    // 0.31472.
    EXPECT_EQ(f32(first.score), "0.65000004");
    EXPECT_EQ(f32(first.popularity), "1.0");
    // Both clips come from one creator once case is ignored, and a single creator gives no
    // consensus however many clips they cut.
    EXPECT_EQ(f32(first.consensus), "0.0");
    // The offsets lie 10000 ms apart on a scale of 30000, so agreement is 1 - 10000 / 30000.
    EXPECT_EQ(f32(first.agreement), "0.6666666");
    // A group's edges come from medians, not extremes. The offsets 100000 and 110000 have the
    // median 105000, less 1500 of margin; both clips end at 130000, plus 1500.
    EXPECT_EQ(first.start_ms, 103500u);
    EXPECT_EQ(first.end_ms, 131500u);
    ASSERT_EQ(first.clips.size(), 2u);
    EXPECT_EQ(first.clips[0].id, "A");  // the most watched leads
    // Views are summed, 50 + 10. The clips signal holds two clips and one creator, and the spread
    // is the last offset minus the first.
    EXPECT_EQ(first.signals, (std::vector<MomentSignal>{ViewsSignal{60}, ClipsSignal{2, 1}, SpreadSignal{10000}}));
    EXPECT_EQ(reason_of(first), "2 clips de la misma persona · 60 visitas · coinciden casi en el mismo segundo");

    const HighlightMoment& second = ms[1];
    // Popularity is logarithmic and relative to the most watched moment: ln(1 + 5) / ln(1 + 60) =
    // 0.43586, where a plain ratio would give 0.083.
    EXPECT_EQ(f32(second.popularity), "0.43585855");
    // One clip has nothing to agree with, so it gets a neutral 0.5 instead of the 1.0 that its
    // spread of 0 would earn. Its reason leaves the spread out too.
    EXPECT_EQ(f32(second.agreement), "0.5");
    EXPECT_EQ(f32(second.score), "0.3147222");
    EXPECT_EQ(second.start_ms, 198500u);
    EXPECT_EQ(second.end_ms, 231500u);
    EXPECT_EQ(second.signals, (std::vector<MomentSignal>{ViewsSignal{5}, ClipsSignal{1, 1}, SpreadSignal{0}}));
    EXPECT_EQ(reason_of(second), "un solo clip · 5 visitas");
}

TEST(HighlightRanking, MarkersRaiseTheirMomentOrStandAlone) {
    auto ms = rank(abc(), {{"m2", "gol", 600000}, {"m1", "jugada", 140000}});
    // The marker at 140000 lifts the first moment by a quarter of what it lacks to 1: 0.65 + 0.35
    // * 0.25 = 0.7375. The one at 600000 reaches no group and stands alone at 0.625, ahead of the
    // clip with 5 views.
    EXPECT_EQ(scores(ms), (std::vector<std::string>{"0.7375", "0.625", "0.3147222"}));

    EXPECT_EQ(ms[0].start_ms, 103500u);
    EXPECT_EQ(ms[0].end_ms, 131500u);  // attaching moves no edge
    EXPECT_EQ(ms[0].markers, (std::vector<StreamMarker>{{"m1", "jugada", 140000}}));
    EXPECT_EQ(ms[0].signals.back(), MomentSignal{MarkersSignal{1}});
    // rfind with position 0 matches only at the beginning, so this checks that the marker is named
    // first in the reason, although its signal is the last in the list.
    EXPECT_EQ(reason_of(ms[0]).rfind("lo marcaste en directo · ", 0), 0u) << reason_of(ms[0]);

    const HighlightMoment& alone = ms[1];
    // A lone marker's window runs from 25000 ms before its position to 5000 ms after it, so most
    // of it covers what came before the mark.
    EXPECT_EQ(alone.start_ms, 575000u);
    EXPECT_EQ(alone.end_ms, 605000u);
    EXPECT_TRUE(alone.clips.empty());
    EXPECT_EQ(f32(alone.popularity), "0.0");
    EXPECT_EQ(alone.signals, (std::vector<MomentSignal>{MarkersSignal{1}}));
    EXPECT_EQ(reason_of(alone), "lo marcaste en directo");
}

TEST(HighlightRanking, MarkerReachIsStrictBeforeTheStartAndAfterTheEnd) {
    // One clip: window 98500 to 131500.
    struct Case {
        std::uint64_t position_ms;
        bool attaches;
    };
    // A marker attaches when its own window, 25000 before to 5000 after, overlaps the clip's by
    // more than a shared edge. At 93500 it ends on 98500, and at 156500 it starts on 131500; both
    // only touch, so both stand alone.
    const Case cases[] = {
        {93500, false},                   // 5000 before the start
        {93501, true},   {156499, true},  // 24999 after the end
        {156500, false}, {0, false},
    };
    for (const auto& c : cases) {
        auto ms = rank({clip("A", 100000, 30000, 50, "Ana")}, {{"m", "x", c.position_ms}});
        ASSERT_EQ(ms.size(), c.attaches ? 1u : 2u) << c.position_ms;
        // Either moment can come first: the only viewed clip scores 0.55 + 0.15 * 0.5 = 0.625, the
        // same as a lone marker, and the earlier start then decides. The group is therefore
        // recognised by having clips.
        const HighlightMoment& group = ms[0].clips.empty() ? ms[1] : ms[0];
        EXPECT_EQ(group.markers.size(), c.attaches ? 1u : 0u) << c.position_ms;
    }
}

TEST(HighlightRanking, SeveralMarkersRaiseOnce) {
    auto plain = rank({clip("A", 100000, 30000, 50, "Ana")});
    auto marked =
        rank({clip("A", 100000, 30000, 50, "Ana")}, {{"c", "x", 120000}, {"a", "y", 110000}, {"b", "z", 110000}});
    ASSERT_EQ(marked.size(), 1u);
    // The lift is applied once, whatever the number of markers: 0.625 + 0.375 * 0.25 = 0.71875.
    // Only the signal and the reason carry the count of three.
    EXPECT_EQ(marked[0].score, plain[0].score + (1.0f - plain[0].score) * 0.25f);
    EXPECT_EQ(marked[0].signals.back(), MomentSignal{MarkersSignal{3}});
    // In position order, then by id.
    EXPECT_EQ(marked[0].markers[0].id, "a");
    EXPECT_EQ(marked[0].markers[2].id, "c");
    EXPECT_EQ(reason_of(marked[0]), "lo marcaste 3 veces · un solo clip · 50 visitas");
}

TEST(HighlightRanking, ScoreParts) {
    struct Case {
        const char* name;
        std::vector<HighlightClip> clips;
        const char* popularity;
        const char* consensus;
        const char* agreement;
        const char* why;
    };
    // Consensus grows by a third for each creator after the first and stops at 1, so two give
    // 0.33333334 and five give 1.0. Agreement falls with the spread over 30000 ms: 3000 leaves
    // 0.9, and 50000 is held at 0. "Ñandú" and "ñANDÚ" count as one person, so case is ignored
    // beyond ASCII. The last case sits 1 ms past the 10000 ms spread that still reads as almost
    // the same second.
    const Case cases[] = {
        {"no views anywhere",
         {clip("a", 0, 30000, 0, "x"), clip("b", 100000, 30000, 0, "y")},
         "0.0",
         "0.0",
         "0.5",
         "un solo clip · 0 visitas"},
        {"four creators agree fully",
         {clip("a", 0, 30000, 1, "a"), clip("b", 1000, 30000, 1, "b"), clip("c", 2000, 30000, 1, "c"),
          clip("d", 3000, 30000, 1, "d"), clip("e", 3000, 30000, 1, "e")},
         "1.0",
         "1.0",
         "0.9",
         "5 personas lo cortaron · 5 visitas · coinciden casi en el mismo segundo"},
        {"two creators, spread past the scale",
         {clip("a", 0, 30000, 3, "Ñandú"), clip("b", 40000, 30000, 4, "ñANDÚ"), clip("c", 50000, 1000, 2, "Eva")},
         "1.0",
         "0.33333334",
         "0.0",
         "2 personas lo cortaron · 9 visitas · repartidos en 50 s"},
        {"an empty creator is a creator",
         {clip("a", 0, 30000, 1, ""), clip("b", 10001, 30000, 1, "x")},
         "1.0",
         "0.33333334",
         "0.66663337",
         "2 personas lo cortaron · 2 visitas · repartidos en 10 s"},
    };
    for (const auto& c : cases) {
        auto ms = rank(c.clips);
        ASSERT_FALSE(ms.empty()) << c.name;
        EXPECT_EQ(f32(ms[0].popularity), c.popularity) << c.name;
        EXPECT_EQ(f32(ms[0].consensus), c.consensus) << c.name;
        EXPECT_EQ(f32(ms[0].agreement), c.agreement) << c.name;
        EXPECT_EQ(reason_of(ms[0]), c.why) << c.name;
        // Without views anywhere no moment is more popular than another.
        if (std::string(c.popularity) == "0.0") {
            for (const auto& m : ms) EXPECT_EQ(m.popularity, 0.0f) << c.name;
        }
    }
}

TEST(HighlightRanking, GroupClipsLeadByViewsThenOffsetThenId) {
    auto ms = rank({clip("b", 5000, 1000, 7, "x"), clip("a", 5000, 1000, 7, "x"), clip("c", 1000, 1000, 7, "x"),
                    clip("d", 9000, 1000, 9, "x")});
    ASSERT_EQ(ms.size(), 1u);
    std::string order;
    for (const auto& c : ms[0].clips) order += c.id;
    // d leads with 9 views. The others tie at 7, so c comes next for its earlier offset, and a
    // precedes b by id alone because they share offset 5000.
    EXPECT_EQ(order, "dcab");
}

TEST(HighlightRanking, Windows) {
    struct Case {
        const char* name;
        std::vector<HighlightClip> clips;
        std::uint64_t cap;
        std::uint64_t start_ms;
        std::uint64_t end_ms;
    };
    // Each window is the clip plus 1500 ms on both sides, then held between 8000 and 90000 ms. The
    // 1000 ms clip would end at 62500 and is stretched to 58500 + 8000 = 66500; the 600000 ms one
    // stops at 8500 + 90000 = 98500. The broadcast's end is applied last. A start below 0 must be
    // held there, since unsigned subtraction would wrap.
    const Case cases[] = {
        {"short clip grows to the shortest window", {clip("a", 60000, 1000, 1, "x")}, 0, 58500, 66500},
        {"start held at 0", {clip("a", 500, 30000, 1, "x")}, 0, 0, 32000},
        {"long clip held at the longest window", {clip("a", 10000, 600000, 1, "x")}, 0, 8500, 98500},
        {"cut at the broadcast's end", {clip("a", 100000, 30000, 1, "x")}, 120000, 98500, 120000},
        {"a cap of 0 cuts nothing", {clip("a", 7200000, 30000, 1, "x")}, 0, 7198500, 7231500},
    };
    for (const auto& c : cases) {
        auto ms = rank(c.clips, {}, c.cap);
        ASSERT_EQ(ms.size(), 1u) << c.name;
        EXPECT_EQ(ms[0].start_ms, c.start_ms) << c.name;
        EXPECT_EQ(ms[0].end_ms, c.end_ms) << c.name;
    }
}

TEST(HighlightRanking, MomentsStartingAtOrPastTheEndAreLeftOut) {
    // Starts 98500, 3598499, 3698500 and, for the marker, 3601000.
    auto ms =
        rank({clip("a", 100000, 30000, 9, "x"), clip("b", 3599999, 30000, 1, "y"), clip("c", 3700000, 30000, 1, "z")},
             {{"m", "tarde", 3626000}}, 3600000);
    ASSERT_EQ(ms.size(), 2u);
    for (const auto& m : ms) EXPECT_LE(m.start_ms, m.end_ms);
    EXPECT_EQ(ms[1].start_ms, 3598499u);
    EXPECT_EQ(ms[1].end_ms, 3600000u);

    // The start is what decides: 3601500 - 1500 equals the cap, so nothing is left. One
    // millisecond earlier the moment stays as 3599999 to 3600000, because the cut at the end
    // outranks the shortest window.
    auto edge = rank({clip("a", 3601500, 30000, 1, "x")}, {}, 3600000);
    EXPECT_TRUE(edge.empty());
    auto under = rank({clip("a", 3601499, 30000, 1, "x")}, {}, 3600000);
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0].end_ms, 3600000u);
}

TEST(HighlightRanking, AClipListedTwiceCountsOnce) {
    auto clips = abc();
    HighlightClip again = clips[0];
    again.title = "otra vez";
    clips.push_back(again);
    // The repeated id is dropped before anything is counted: views stay 60, not 110, and the first
    // copy's title wins over the later one.
    auto ms = rank(clips);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].signals, (std::vector<MomentSignal>{ViewsSignal{60}, ClipsSignal{2, 1}, SpreadSignal{10000}}));
    EXPECT_EQ(ms[0].clips[0].title, "título A");
    EXPECT_EQ(f32(ms[0].score), "0.65000004");
}

TEST(HighlightRanking, EqualScoresAndStartsKeepTheirOrder) {
    // Groups in the order formed, then marker moments in marker order.
    auto ms = rank({}, {{"b", "segundo", 60000}, {"a", "primero", 60000}, {"c", "antes", 30000}});
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].markers[0].id, "c");
    EXPECT_EQ(ms[1].markers[0].id, "a");
    EXPECT_EQ(ms[2].markers[0].id, "b");

    // Both clips have the top view count and score the same, so the earlier start puts a first.
    auto groups = rank({clip("a", 0, 1000, 5, "x"), clip("b", 100000, 1000, 5, "y")}, {{"m", "z", 200000}});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].score, groups[1].score);
    EXPECT_EQ(groups[0].clips[0].id, "a");
    EXPECT_EQ(groups[1].clips[0].id, "b");
}

TEST(HighlightRanking, ExtremeInputStaysInRange) {
    // An offset of 5000 plus a duration of UINT64_MAX overflows unless the sum is held at the
    // maximum. A wrapped end would fall before its own start and split the group.
    std::vector<HighlightClip> clips;
    for (int i = 0; i < 200; ++i)
        clips.push_back(clip(std::string("c").append(std::to_string(i)), 5000, UINT64_MAX, kMaxViews, "x"));
    clips.push_back(clip("far", UINT64_MAX - 5, UINT64_MAX, kMaxViews, "y"));
    auto ms = rank(clips, {{"m", "x", UINT64_MAX}, {"n", "y", UINT64_MAX - 1000}}, 0);
    ASSERT_FALSE(ms.empty());
    for (const auto& m : ms) {
        EXPECT_LE(m.start_ms, m.end_ms);
        EXPECT_GE(m.score, 0.0f);
        EXPECT_LE(m.score, 1.0f);
    }
    // Every clip sits in one group: its end, the largest value, reaches all.
    EXPECT_EQ(ms[0].clips.size(), 201u);
    // The ull suffix makes the product 64 bits wide; in 32 bits it would wrap, just as a 32-bit
    // total in the ranking would.
    EXPECT_EQ(std::get<ViewsSignal>(ms[0].signals[0]).views, 201ull * kMaxViews);
    // The median offset of the 201 clips is 5000, since the far one is a single outlier. Less the
    // margin that gives 3500, and the window is held at 90000 ms from there.
    EXPECT_EQ(ms[0].end_ms, 5000 - 1500 + 90000u);

    auto capped = rank(clips, {}, UINT64_MAX);
    for (const auto& m : capped) EXPECT_LE(m.end_ms, UINT64_MAX);
}

TEST(HighlightRecords, AnswerRecordsCarryReasonsAndLinks) {
    std::vector<ViewerClip> read;
    for (auto& c : abc()) read.push_back({c, "https://clips/" + c.id, "https://thumbs/" + c.id});
    read.push_back({clip("A", 1, 1, 1, "otro"), "https://clips/second", ""});
    auto ms = rank(abc(), {{"m", "gol", 600000}});
    auto records = stream_moment_records(ms, read);
    ASSERT_EQ(records.size(), 3u);
    // Without clips the title comes from the marker's description, and the list of clips is
    // written as an empty array. The whole text is compared, which pins the field names and their
    // order as well as the values.
    EXPECT_EQ(json::to_json(records[1]),
              R"({"start_ms":575000,"end_ms":605000,"score":0.625,"popularity":0.0,"consensus":0.0,"agreement":0.0,)"
              R"("title":"gol","views":0,"creators":1,"spread_ms":0,"why":"lo marcaste en directo","clips":[],)"
              R"("markers":[{"description":"gol","position_ms":600000}]})");
    // The record takes its title from the leading clip, while each clip keeps its creator as
    // written, "Ana" and "ana", even though they count as one.
    EXPECT_EQ(
        json::to_json(records[0]),
        R"({"start_ms":103500,"end_ms":131500,"score":0.65000004,"popularity":1.0,"consensus":0.0,)"
        R"("agreement":0.6666666,"title":"título A","views":60,"creators":1,"spread_ms":10000,)"
        R"("why":"2 clips de la misma persona · 60 visitas · coinciden casi en el mismo segundo","clips":[)"
        R"({"id":"A","title":"título A","creator":"Ana","url":"https://clips/A","thumbnail_url":"https://thumbs/A",)"
        R"("views":50,"offset_ms":100000,"duration_ms":30000},)"
        R"({"id":"B","title":"título B","creator":"ana","url":"https://clips/B","thumbnail_url":"https://thumbs/B",)"
        R"("views":10,"offset_ms":110000,"duration_ms":20000}],"markers":[]})");
    EXPECT_EQ(records[2].why, "un solo clip · 5 visitas");
    // A clip without its read copy has no links.
    auto lone = stream_moment_records(rank({clip("Z", 0, 1000, 1, "x")}), read);
    EXPECT_EQ(lone[0].clips[0].url, "");
}

TEST(HighlightRecords, ClipPagesAreReadLeniently) {
    // An entry is skipped unless video_id is a matching string and vod_offset a whole,
    // non-negative number of seconds that still fits 64 bits in milliseconds: 18446744073709551
    // does, 18446744073709552 does not. Faults in the other fields never drop a clip; they fall
    // back to a default or the nearest limit.
    auto page = json::parse(R"({"data":[
        {"id":"ok","video_id":"77","vod_offset":100,"duration":29.97,"view_count":4294967301,"title":"t",
         "creator_name":"Ana","url":"u","thumbnail_url":"th"},
        {"id":"nodur","video_id":"77","vod_offset":0,"view_count":-1},
        {"id":"other","video_id":"78","vod_offset":5},
        {"id":"numid","video_id":77,"vod_offset":5},
        {"id":"null","video_id":"77","vod_offset":null},
        {"id":"neg","video_id":"77","vod_offset":-3},
        {"id":"frac","video_id":"77","vod_offset":2.5},
        {"id":"huge","video_id":"77","vod_offset":18446744073709552},
        {"id":"edge","video_id":"77","vod_offset":18446744073709551,"duration":1e300},
        {"id":"negdur","video_id":"77","vod_offset":1,"duration":-4,"view_count":4294967295},
        {"id":"bigdur","video_id":"77","vod_offset":1,"duration":18446744073709551615},
        {"id":"wrongs","video_id":"77","vod_offset":1,"duration":"30","view_count":"9","title":5,"creator_name":[]},
        7, null, "x"
      ],"pagination":{"cursor":"abc"}})");
    ASSERT_TRUE(page);
    auto read = read_clip_page(*page, "77");
    EXPECT_TRUE(read.had_data);
    EXPECT_EQ(read.cursor, "abc");
    std::vector<std::string> ids;
    for (const auto& c : read.clips) ids.push_back(c.clip.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ok", "nodur", "edge", "negdur", "bigdur", "wrongs"}));
    // Seconds become milliseconds, 29.97 to 29970, and a view count of 4294967301 is held at the
    // 32-bit maximum instead of wrapping to 5.
    EXPECT_EQ(read.clips[0].clip, (HighlightClip{"ok", "t", "Ana", 100000, 29970, kMaxViews}));
    EXPECT_EQ(read.clips[0].url, "u");
    EXPECT_EQ(read.clips[0].thumbnail_url, "th");
    // A missing duration is taken as 30000 ms and a negative view count as 0. A negative duration
    // is different: it is present, so negdur gets 0 and not the default.
    EXPECT_EQ(read.clips[1].clip, (HighlightClip{"nodur", "", "", 0, 30000, 0}));
    EXPECT_EQ(read.clips[2].clip.offset_ms, 18446744073709551000u);
    EXPECT_EQ(read.clips[2].clip.duration_ms, UINT64_MAX);
    EXPECT_EQ(read.clips[3].clip.duration_ms, 0u);
    EXPECT_EQ(read.clips[3].clip.views, kMaxViews);
    EXPECT_EQ(read.clips[4].clip.duration_ms, UINT64_MAX);
    EXPECT_EQ(read.clips[5].clip, (HighlightClip{"wrongs", "", "", 1000, 30000, 0}));

    struct Case {
        const char* reply;
        bool had_data;
        const char* cursor;
    };
    // had_data reports whether the data array has entries, not whether one was usable: [1] yields
    // no clip and still counts. A cursor that is absent or not a string reads as empty.
    const Case pages[] = {
        {R"({"data":[]})", false, ""},
        {R"({"data":{}})", false, ""},
        {"null", false, ""},
        {R"({"data":[1],"pagination":{}})", true, ""},
        {R"({"data":[1],"pagination":{"cursor":7}})", true, ""},
        {R"({"data":[1],"pagination":"abc"})", true, ""},
    };
    for (const auto& c : pages) {
        auto v = json::parse(c.reply);
        ASSERT_TRUE(v) << c.reply;
        auto p = read_clip_page(*v, "77");
        EXPECT_EQ(p.had_data, c.had_data) << c.reply;
        EXPECT_EQ(p.cursor, c.cursor) << c.reply;
        EXPECT_TRUE(p.clips.empty()) << c.reply;
    }
}

}  // namespace
}  // namespace cvt::highlight

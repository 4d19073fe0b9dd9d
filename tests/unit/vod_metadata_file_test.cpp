/*
 * Checks the JSON text a recording's metadata is kept as, the reading of chapters, the names given
 * to metadata files and the test for whether a recording holds a stretch of time. Reader cases
 * built with edited() take the text of sample() and alter one thing in it. Those edits search for
 * exact pieces of text, so they depend on the writer's layout, which the first test fixes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "json/value.h"
#include "json/writer.h"
#include "vod/metadata_file.h"

namespace cvt::vod {
namespace {

// Origin, length, game and chapters stay at their defaults, so the written text also shows how
// empty fields look. The title carries a quote, a newline and an accent to try the escaping.
VodMetadata sample() {
    VodMetadata m;
    m.provider = "twitch";
    m.video_id = "123";
    m.broadcaster_id = "9";
    m.broadcaster_login = "canal";
    m.title = "Directo \"épico\"\n";
    m.created_at = "2024-12-12T10:00:00Z";
    m.duration_ms = 3600000;
    m.url = "https://example.test/videos/123";
    m.quality = "720";
    m.media_path = "/tmp/twitch-vod-123.mp4";
    m.downloaded_at_unix_ms = 1733990400123;
    m.markers = {{"jefe final", 61000}};
    return m;
}

TEST(VodMetadataFile, PrettyTextInKeyOrderWithoutTrailingNewline) {
    auto m = sample();
    m.origin_ms = 40000;
    m.covers_ms = 60000;
    // Comparing the whole text fixes the key order, the two-space indent, the empty list on one
    // line and the end right after the brace.
    EXPECT_EQ(write_vod_metadata(m), R"({
  "schema_version": 1,
  "provider": "twitch",
  "video_id": "123",
  "broadcaster_id": "9",
  "broadcaster_login": "canal",
  "title": "Directo \"épico\"\n",
  "game_id": "",
  "game_name": "",
  "created_at": "2024-12-12T10:00:00Z",
  "duration_ms": 3600000,
  "url": "https://example.test/videos/123",
  "quality": "720",
  "media_path": "/tmp/twitch-vod-123.mp4",
  "downloaded_at_unix_ms": 1733990400123,
  "markers": [
    {
      "description": "jefe final",
      "position_ms": 61000
    }
  ],
  "chapters": [],
  "origin_ms": 40000,
  "covers_ms": 60000
})");
    auto back = read_vod_metadata(write_vod_metadata(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
}

// The sample's text with `edit` applied to its object.
std::string edited(const std::function<void(std::string&)>& edit) {
    std::string text = write_vod_metadata(sample());
    edit(text);
    return text;
}

// A void function, as ASSERT_TRUE needs; a failed parse leaves only this helper, with the text
// unchanged. The predicate is given an index, so the names come from the list taken before the
// filtering starts.
void drop_key(std::string& t, const std::string& key) {
    auto doc = json::parse(t);
    ASSERT_TRUE(doc);
    const auto members = doc->members();
    doc->keep_members([&](std::size_t i) { return members[i].first != key; });
    t = json::to_pretty(*doc);
}

TEST(VodMetadataFile, ReaderRules) {
    // The first "1," in the text is the value of schema_version, the first key, and position 1 is
    // right after the opening brace. An unknown version reads, but 4294967296 is 2^32, one past
    // the largest 32-bit number. A second video_id is refused though both values agree.
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"optional keys absent", edited([](auto& t) {
             drop_key(t, "chapters");
             drop_key(t, "origin_ms");
             drop_key(t, "covers_ms");
         }),
         true},
        {"another schema version", edited([](auto& t) { t.replace(t.find("1,"), 1, "7"); }), true},
        {"extra key of any value", edited([](auto& t) { t.insert(1, "\"extra\": {\"x\": [null, 1.5]},"); }), true},
        {"origin null", edited([](auto& t) { t.replace(t.find("0,\n  \"covers_ms\""), 1, "null"); }), false},
        {"id twice", edited([](auto& t) { t.insert(1, "\"video_id\": \"123\","); }), false},
        {"required key missing", edited([](auto& t) { drop_key(t, "url"); }), false},
        {"negative number", edited([](auto& t) { t.replace(t.find("3600000"), 7, "-1"); }), false},
        {"schema past 32 bits", edited([](auto& t) { t.replace(t.find("1,"), 1, "4294967296"); }), false},
        {"array instead of object", "[1, \"twitch\"]", false},
        {"text after the object", edited([](auto& t) { t += " {}"; }), false},
        {"marker without position", edited([](auto& t) {
             const std::string pos = ",\n      \"position_ms\": 61000";
             t.erase(t.find(pos), pos.size());
         }),
         false},
        {"white space around", edited([](auto& t) { t = "\n  " + t + "\n\n"; }), true},
    };
    for (const auto& c : cases) {
        auto r = read_vod_metadata(c.text);
        EXPECT_EQ(r.has_value(), c.reads) << c.what << "\n" << c.text;
    }
    // Depends on the first case staying the one without the optional keys, which come back as zero
    // and empty.
    auto whole = read_vod_metadata(cases[0].text);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->covers_ms, 0u);
    EXPECT_EQ(whole->origin_ms, 0u);
    EXPECT_TRUE(whole->chapters.empty());
}

TEST(VodMetadataFile, ChaptersFromTheInfoFile) {
    // Seconds become rounded milliseconds: 1.2345 gives 1235. A start of -4 is raised to 0 and an
    // end of 1e30 stops at the largest 64-bit value. No length, an end before the start, a blank
    // title, a missing end or a wrong type drops that entry alone, and the rest keep their order.
    auto doc = json::parse(R"([
        {"start_time": 0, "end_time": 90.5, "title": "  Just Chatting \t"},
        {"start_time": 90.5, "end_time": 90.5, "title": "Vacío"},
        {"start_time": 1.2345, "end_time": 2, "title": "Redondeo"},
        {"start_time": -4, "end_time": 1, "title": "Negativo"},
        {"start_time": 0, "end_time": 1e30, "title": "Enorme"},
        {"start_time": 0, "end_time": 5, "title": "   "},
        {"start_time": 0, "title": "Sin final"},
        {"start_time": "0", "end_time": 5, "title": "Texto"},
        {"start_time": 0, "end_time": 5, "title": 3},
        [0, 5, "lista"],
        {"start_time": 10, "end_time": 5, "title": "Al revés"}
    ])");
    ASSERT_TRUE(doc);
    std::vector<VodChapterMetadata> want = {{0, 90500, "Just Chatting"},
                                            {1235, 2000, "Redondeo"},
                                            {0, 1000, "Negativo"},
                                            {0, std::numeric_limits<std::uint64_t>::max(), "Enorme"}};
    EXPECT_EQ(read_info_chapters(doc->items()), want);
}

TEST(VodMetadataFile, NamesBesideTheMediaAndInTheCatalogue) {
    EXPECT_EQ(metadata_path_beside("/v/twitch-vod-123.mp4"), "/v/twitch-vod-123.cvtvod.json");
    EXPECT_EQ(metadata_path_beside("/v/twitch-vod-123-40000-100000.mp4"), "/v/twitch-vod-123-40000-100000.cvtvod.json");
    EXPECT_EQ(metadata_path_beside("/v/sin-extension"), "/v/sin-extension.cvtvod.json");
    // A leading dot starts a name, not an extension, so nothing is cut off.
    EXPECT_EQ(metadata_path_beside("/v/.oculto"), "/v/.oculto.cvtvod.json");

    auto m = sample();
    EXPECT_EQ(catalogue_file_name(m), "123.json");
    m.origin_ms = 40000;
    m.covers_ms = 60000;
    EXPECT_EQ(catalogue_file_name(m), "123-40000-60000.json");

    // After the id comes either ".json" at once or a dash and more text ending in lower-case
    // ".json". This keeps 1234 apart from 123 and leaves out metadata named as beside the media.
    struct Case {
        const char* name;
        bool matches;
    } names[] = {{"123.json", true},   {"123-0-1000.json", true},  {"123-x.json", true},
                 {"1234.json", false}, {"123.JSON", false},        {"123.json.part", false},
                 {"12.json", false},   {"123.cvtvod.json", false}, {".json", false}};
    for (const auto& c : names) EXPECT_EQ(is_catalogue_name_of(c.name, "123"), c.matches) << c.name;
}

TEST(VodMetadataFile, CoverageOfAStretch) {
    auto rec = [](std::uint64_t origin, std::uint64_t covers) {
        VodMetadata m;
        m.origin_ms = origin;
        m.covers_ms = covers;
        return m;
    };
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // A length of 0 means the whole broadcast. 60000+30000 ends at 90000, which still fits, while
    // 90001 does not. For origin 10 and the largest length, plain addition would wrap round to 9
    // and refuse the stretch.
    struct Case {
        VodMetadata m;
        std::uint64_t from, to;
        bool covers;
    } cases[] = {
        {rec(0, 0), 100000, 200000, true},        {rec(0, 0), 0, kMax, true},
        {rec(60000, 30000), 70000, 80000, true},  {rec(60000, 30000), 70000, 90000, true},
        {rec(60000, 30000), 70000, 90001, false}, {rec(60000, 30000), 59999, 80000, false},
        {rec(0, 120000), 0, kMax, false},         {rec(10, kMax), 10, kMax, true},  // the end saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(covers_stretch(c.m, c.from, c.to), c.covers) << c.m.origin_ms << "+" << c.m.covers_ms;
    }
}

}  // namespace
}  // namespace cvt::vod

// The writer's bytes are the files users keep and the answers the page reads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/numfmt.h"
#include "json/read.h"
#include "json/writer.h"
#include "project/dto.h"

namespace {

using namespace cvt;

TEST(FloatText, F32ShortestRoundTrip) {
    // Plain digits are used from 1e-6 up to 1e12, and an exponent at 1e-7 and at 1e13. A whole
    // number keeps `.0` so that it still reads as floating point. The digits are the fewest that
    // lead back to the same float: the smallest one is about 1.4e-45, but `1e-45` is enough to
    // find it.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.0"},
        {1.0f / 3.0f, "0.33333334"},
        {2.5f, "2.5"},
        {0.1f, "0.1"},
        {0.2f, "0.2"},
        {-14.0f, "-14.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {3.0f, "3.0"},
        {1e-6f, "0.000001"},
        {1.5e-6f, "0.0000015"},
        {1e-7f, "1e-7"},
        {1.25e-7f, "1.25e-7"},
        {1e12f, "1000000000000.0"},
        {1234567.0f, "1234567.0"},
        {16777216.0f, "16777216.0"},
        {1e13f, "1e13"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& [f, text] : cases) {
        EXPECT_EQ(json::format_f32(f), text);
        // Reads the text back to prove that no precision is lost. This comparison treats 0.0 and
        // -0.0 as equal, so only the text check above guards the sign.
        EXPECT_EQ(std::strtof(text, nullptr), f) << text;
    }
}

TEST(FloatText, F64ShortestRoundTrip) {
    // The switch to an exponent is not where it is for 32-bit floats: 1e-6 already has one here,
    // while 1e15 is still written out and 1e16 is not.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-2.5, "-2.5"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(json::format_f64(d), text);
}

TEST(FloatText, FaultTextsNeverUseAnExponent) {
    // The digits are again the shortest ones, padded with zeros: 18446744073709551616 has the 17
    // digits 18446744073709552 and then three zeros. The reader's fault for that number in
    // `start_ms` shows the same text.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},         {-0.0, "-0.0"},
        {1.5, "1.5"},         {1e39, "1000000000000000000000000000000000000000.0"},
        {1e-7, "0.0000001"},  {18446744073709551616.0, "18446744073709552000.0"},
        {123.456, "123.456"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(json::display_f64(d), text);
}

TEST(Writer, NonFiniteFloatsAreNull) {
    json::Writer w;
    // JSON has no infinity or NaN, so each becomes null. The writer sets the commas between the
    // values itself.
    w.begin_array();
    w.f32(std::numeric_limits<float>::infinity());
    w.f32(std::nanf(""));
    w.f64(-std::numeric_limits<double>::infinity());
    w.end_array();
    EXPECT_EQ(w.str(), "[null,null,null]");
}

TEST(Writer, Escapes) {
    std::string out;
    // Only the quote, the backslash and bytes below 0x20 are escaped, the latter with a short form
    // where JSON has one. The byte 0x7f, the slash and the multi-byte UTF-8 letters pass
    // unchanged.
    json::append_escaped(out, "q\"b\\n\nr\rt\tb\bf\f\x01\x1f\x7f \xc3\xa1\xe2\x82\xac/");
    EXPECT_EQ(out, "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f\x7f \xc3\xa1\xe2\x82\xac/\"");
    // append_escaped adds to the end of the string, so the earlier result has to go first.
    out.clear();
    // The length is given because the constructor without it would stop at the zero byte.
    json::append_escaped(out, std::string("a\0b", 3));
    EXPECT_EQ(out, "\"a\\u0000b\"");
}

// The quote in the id and the line feed in the content make the callers cover escaping, and the
// speed of one third makes them cover rounding.
project::ItemDto sample_item() {
    project::ItemDto it;
    it.id = "t\"1";
    it.kind = project::TextKindDto{"Hola\nmundo", std::nullopt, 96, 0xFFFFFF};
    it.start_ms = 0;
    it.duration_ms = 2000;
    it.dest = {-20, 5, 1080, 300};
    it.fit = "cover";
    it.speed = 1.0f / 3.0f;
    return it;
}

TEST(Writer, CompactProjectKeysInRecordOrder) {
    project::ProjectDto p;
    p.tracks.push_back({{sample_item()}, true});
    project::ItemDto v = sample_item();
    v.id = "v";
    // The largest u64, which would lose digits if it passed through a double.
    v.kind = project::VideoKindDto{"principal", 18446744073709551615ull};
    v.source_rect = project::RectDto{0, 0, 1920, 1080};
    v.speed = std::numeric_limits<float>::infinity();
    p.tracks.push_back({{v}, false});
    p.tracks.push_back({{}, true});
    EXPECT_EQ(
        json::to_json(p),
        R"({"tracks":[{"items":[{"id":"t\"1","kind":{"type":"text","content":"Hola\nmundo","font_path":null,)"
        R"("font_size":96,"color_rgb":16777215},"start_ms":0,"duration_ms":2000,)"
        R"("dest":{"x":-20,"y":5,"width":1080,"height":300},"source_rect":null,"fit":"cover",)"
        R"("speed":0.33333334}],"visible":true},)"
        R"({"items":[{"id":"v","kind":{"type":"video","source_id":"principal","source_in_ms":18446744073709551615},)"
        R"("start_ms":0,"duration_ms":2000,"dest":{"x":-20,"y":5,"width":1080,"height":300},)"
        R"("source_rect":{"x":0,"y":0,"width":1920,"height":1080},"fit":"cover","speed":null}],"visible":false},)"
        R"({"items":[],"visible":true}]})");
    // The null written for an infinite speed is refused when read again.
    std::string text = json::to_json(p);
    // find() gives the offset of the opening quote, counted from 0, and `"speed":null` is 12 bytes
    // long, so the sum is the column of its last letter counted from 1. This works because the
    // compact text is a single line.
    std::size_t after_null = text.find(R"("speed":null)") + 12;
    EXPECT_EQ(json::read_text<project::ProjectDto>(text).error(),
              "invalid type: null, expected f32 at line 1 column " + std::to_string(after_null));
}

TEST(Writer, PrettyLayout) {
    project::ProjectDto p;
    project::ItemDto it = sample_item();
    it.kind = project::ImageKindDto{"img"};
    p.tracks.push_back({{it}, true});
    p.tracks.push_back({{}, false});
    // Each level adds two spaces, an empty list stays `[]` on one line, and no line feed follows
    // the last brace.
    EXPECT_EQ(json::to_json_pretty(p), R"({
  "tracks": [
    {
      "items": [
        {
          "id": "t\"1",
          "kind": {
            "type": "image",
            "source_id": "img"
          },
          "start_ms": 0,
          "duration_ms": 2000,
          "dest": {
            "x": -20,
            "y": 5,
            "width": 1080,
            "height": 300
          },
          "source_rect": null,
          "fit": "cover",
          "speed": 0.33333334
        }
      ],
      "visible": true
    },
    {
      "items": [],
      "visible": false
    }
  ]
})");
    EXPECT_EQ(json::to_json_pretty(project::ProjectDto{}), "{\n  \"tracks\": []\n}");
}

TEST(Writer, TreeLayoutAndSortedKeys) {
    auto v = json::parse(R"({"b":{},"a":[1,-2,1.5,"x",true,null,[]],"b":{"z":[],"y":{}}})");
    ASSERT_TRUE(v);
    // The parsed tree keeps both `b` keys in the order given; merging them is the work of
    // sort_keys, which changes the tree in place.
    EXPECT_EQ(json::to_compact(*v), R"({"b":{},"a":[1,-2,1.5,"x",true,null,[]],"b":{"z":[],"y":{}}})");
    json::sort_keys(*v);
    // One value per key, the last one given, keys in byte order at every level.
    EXPECT_EQ(json::to_compact(*v), R"({"a":[1,-2,1.5,"x",true,null,[]],"b":{"y":{},"z":[]}})");
    // Empty objects and arrays stay closed on one line at every depth.
    EXPECT_EQ(json::to_pretty(*v), R"({
  "a": [
    1,
    -2,
    1.5,
    "x",
    true,
    null,
    []
  ],
  "b": {
    "y": {},
    "z": []
  }
})");
}

TEST(Writer, RoundTripIsStable) {
    project::ProjectDto p;
    p.tracks.push_back({{sample_item()}, true});
    std::string once = json::to_json_pretty(p);
    auto back = json::read_text<project::ProjectDto>(once);
    ASSERT_TRUE(back) << back.error();
    // Comparing the second text with the first covers every written field at once, including the
    // speed, whose 0.33333334 must lead back to the same float.
    EXPECT_EQ(json::to_json_pretty(*back), once);
    EXPECT_EQ(back->tracks[0].items[0].id, "t\"1");
    EXPECT_EQ(std::get<project::TextKindDto>(back->tracks[0].items[0].kind).content, "Hola\nmundo");
}

}  // namespace

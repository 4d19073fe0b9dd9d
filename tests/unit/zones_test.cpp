// Platform safe zones and the verdict on the pictures under them.

#include <gtest/gtest.h>

#include "editing_support.h"

namespace {

using cvt::test::call;

// Builds the JSON of one image item. `dest` is spliced in as raw JSON and `extra` lands straight
// after it, so a non-empty `extra` must bring its own leading comma. Nothing is escaped, so `id`
// must not contain quotes or backslashes.
std::string zone_item(const char* id, const char* dest, const char* extra = "") {
    return std::string(R"({"id":")") + id +
           R"(","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":1000,"dest":)" + dest + extra + "}";
}

// Wraps the items, already joined by commas, in a single track on a fixed 1080x1920 canvas. The
// raw answer text comes back, so a refusal can be compared as an ordinary "ERR ..." string.
std::string check(const std::string& items, const char* platform = "tiktok", bool hidden_track = false) {
    return call("check_platform_overlaps", R"({"project":{"tracks":[{"items":[)" + items + R"(],"visible":)" +
                                               (hidden_track ? "false" : "true") + R"(}]},"platform":")" + platform +
                                               R"(","canvasWidth":1080,"canvasHeight":1920})");
}

TEST(Zones, ListsTheThreeZones) {
    // Compared as exact text: zone order, key order and the form of the numbers (0.0, not 0) all
    // count.
    EXPECT_EQ(
        call("list_platform_zones", R"({"platform":"shorts"})"),
        R"([{"id":"top","label":"Barra superior","x":0.0,"y":0.0,"width":1.0,"height":0.07,"severe":false},)"
        R"({"id":"rail","label":"Botonera lateral","x":0.86,"y":0.4,"width":0.14,"height":0.4,"severe":false},)"
        R"({"id":"caption","label":"Título y canal","x":0.0,"y":0.82,"width":0.86,"height":0.18,"severe":true}])");
    // Platform ids are case-sensitive: `tiktok` is accepted elsewhere in these tests, `TikTok` is
    // not.
    EXPECT_EQ(call("list_platform_zones", R"({"platform":"TikTok"})"), "ERR Plataforma desconocida: TikTok");
    EXPECT_EQ(call("list_platform_zones", "{}"),
              "ERR invalid args `platform` for command `list_platform_zones`: command list_platform_zones missing "
              "required key platform");
}

// The percent is the covered share of the picture, not of the zone. In "caption band" 82 % of a
// 420-high box is about 344 pixels; the same 344 out of 1709 gives the 20 in "89 percent". With
// contain, a 1920x108 source in an 880-wide box is drawn only 49.5 pixels high, while cover fills
// all 900. Equal shares are ordered by layer id, so `a` precedes `z` although `z` is listed first.
TEST(Zones, Verdicts) {
    // Each `answer` is computed while the table is being initialised, so every call has run before
    // the first comparison.
    struct {
        const char* name;
        std::string answer;
        std::string expected;
    } cases[] = {
        {"full canvas", check(zone_item("g", R"({"x":0,"y":0,"width":1080,"height":1920})")), "[]"},
        {"caption band", check(zone_item("b", R"({"x":0,"y":1500,"width":1080,"height":420})")),
         R"([{"layer_id":"b","zone_id":"caption","zone_label":"Usuario, descripción y música","percent":82,"severe":true}])"},
        {"hidden track", check(zone_item("b", R"({"x":0,"y":1500,"width":1080,"height":420})"), "tiktok", true), "[]"},
        // 89 % of the canvas is checked, 90 % is not.
        {"89 percent", check(zone_item("p", R"({"x":0,"y":211,"width":1080,"height":1709})")),
         R"([{"layer_id":"p","zone_id":"caption","zone_label":"Usuario, descripción y música","percent":20,"severe":true}])"},
        {"90 percent", check(zone_item("p", R"({"x":0,"y":192,"width":1080,"height":1728})")), "[]"},
        // A letterboxed picture: the zone only covers the empty bands.
        {"contain letterbox",
         check(zone_item("c", R"({"x":0,"y":1000,"width":880,"height":900})",
                         R"(,"source_rect":{"x":0,"y":0,"width":1920,"height":108},"fit":"contain")")),
         "[]"},
        {"same box with cover",
         check(zone_item("c", R"({"x":0,"y":1000,"width":880,"height":900})",
                         R"(,"source_rect":{"x":0,"y":0,"width":1920,"height":108},"fit":"cover")")),
         R"([{"layer_id":"c","zone_id":"caption","zone_label":"Usuario, descripción y música","percent":45,"severe":true}])"},
        {"same share by id",
         check(zone_item("z", R"({"x":0,"y":0,"width":500,"height":100})") + "," +
               zone_item("a", R"({"x":500,"y":0,"width":500,"height":100})")),
         R"([{"layer_id":"a","zone_id":"top","zone_label":"Buscador y pestañas","percent":100,"severe":false},)"
         R"({"layer_id":"z","zone_id":"top","zone_label":"Buscador y pestañas","percent":100,"severe":false}])"},
        {"zero area", check(zone_item("e", R"({"x":0,"y":0,"width":0,"height":100})")), "[]"},
        {"unknown platform", check(zone_item("e", R"({"x":0,"y":0,"width":10,"height":10})"), "Shorts"),
         "ERR Plataforma desconocida: Shorts"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.name;
}

TEST(Zones, ArgumentsReadInOrderAndZeroCanvas) {
    // The platform and canvas size are missing too, yet the error names `project`, because it is
    // read first.
    EXPECT_EQ(
        call("check_platform_overlaps", R"({"project":{"tracks":{}}})"),
        "ERR invalid args `project` for command `check_platform_overlaps`: invalid type: map, expected a sequence");
    // A canvas without area yields an empty list, not an error, even with a visible picture.
    EXPECT_EQ(
        call(
            "check_platform_overlaps",
            R"({"project":{"tracks":[{"items":[{"id":"s","kind":{"type":"image","source_id":"p"},"start_ms":0,"duration_ms":1,"dest":{"x":0,"y":0,"width":2,"height":2}}],"visible":true}]},"platform":"shorts","canvasWidth":0,"canvasHeight":0})"),
        "[]");
}

}  // namespace

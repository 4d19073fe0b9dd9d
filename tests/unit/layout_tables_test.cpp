// Templates, output sizes, thumbnail targets, the operation catalogue, layer
// checks and where a picture lands.

#include <gtest/gtest.h>

#include "editing_support.h"
#include "project/placement.h"
#include "output/layers.h"
#include "project/sizes.h"
#include "project/templates.h"

namespace {

using namespace cvt::project;
using cvt::test::call;

// `dest` and `source` are pasted in as raw JSON and `id` is not escaped, so callers must pass
// valid text. The duration is fixed at 60000, which is the `durationMs` that the template has to
// be applied with.
std::string item_json(const char* id, const char* dest, const char* source) {
    return std::string(R"({"id":")") + id +
           R"(","kind":{"type":"video","source_id":"principal","source_in_ms":0},"start_ms":0,"duration_ms":60000,"dest":)" +
           dest + R"(,"source_rect":)" + source + R"(,"fit":"cover","speed":1.0})";
}

TEST(Templates, CameraOnTopOnAWideSource) {
    // The heights 653 and 1267 fill the canvas of 1920. The game is a centred 9:16 slice of the
    // source: 1080 * 9 / 16 is 607.5, taken as 608, and x is (1920 - 608) / 2 = 656. The camera
    // box is a default, since no webcam is given: a quarter of the width, 480 by 270, set in by
    // 48. The game's track comes first although its id ends in 1.
    EXPECT_EQ(call("apply_template",
                   R"({"id":"camara-arriba","sourceWidth":1920,"sourceHeight":1080,"durationMs":60000,"webcams":[]})"),
              R"({"tracks":[{"items":[)" +
                  item_json("gameplay_1", R"({"x":0,"y":653,"width":1080,"height":1267})",
                            R"({"x":656,"y":0,"width":608,"height":1080})") +
                  R"(],"visible":true},{"items":[)" +
                  item_json("camara_0", R"({"x":0,"y":0,"width":1080,"height":653})",
                            R"({"x":48,"y":48,"width":480,"height":270})") +
                  R"(],"visible":true}]})");
}

TEST(Templates, CostreamTakesGivenWebcamsThenDefaultCorners) {
    // One webcam is given for a template that needs two. The given box is used as it is, even with
    // x at -10 and a width beyond the source, and the second camera gets a default box in the
    // right corner, where x is 1920 - 480 - 48 = 1392.
    const std::string out = call(
        "apply_template",
        R"({"id":"costream","sourceWidth":1920,"sourceHeight":1080,"durationMs":5000,"webcams":[{"x":-10,"y":5,"width":3000,"height":7}]})");
    const auto p0 = out.find(R"("id":"gameplay_2")");
    const auto p1 = out.find(R"("id":"camara_0")");
    const auto p2 = out.find(R"("id":"camara_1")");
    // find() returns npos, the largest value of its type, for an id that is absent. The rising
    // order together with the last check therefore proves that all three were found.
    ASSERT_TRUE(p0 < p1 && p1 < p2 && p2 != std::string::npos) << out;
    EXPECT_NE(out.find(R"("dest":{"x":0,"y":845,"width":1080,"height":1075})"), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            R"("dest":{"x":0,"y":0,"width":1080,"height":422},"source_rect":{"x":-10,"y":5,"width":3000,"height":7})"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            R"("dest":{"x":0,"y":422,"width":1080,"height":422},"source_rect":{"x":1392,"y":48,"width":480,"height":270})"),
        std::string::npos)
        << out;
}

TEST(Templates, SliceAndDefaultBoxOfA720pSource) {
    auto tracks = tracks_from_template(*template_by_id("camara-arriba"), 1280, 720, 1000, {});
    ASSERT_TRUE(tracks);
    // 720 * 9 / 16 is 405, and (1280 - 405) / 2 is 437.5, which is cut to 437.
    EXPECT_EQ((*tracks)[0].items[0].source_rect, (Rect{437, 0, 405, 720}));
    EXPECT_EQ((*tracks)[1].items[0].source_rect, (Rect{32, 32, 320, 180}));
    // Tiny frames stay inside the unsigned range: no wrap-around.
    auto one = tracks_from_template(*template_by_id("camara-esquina"), 1, 1, 1000, {});
    ASSERT_TRUE(one);
    // The slice is 2 wide on a frame of 1, so centring it by unsigned subtraction would wrap to a
    // huge x; it must stay at 0.
    EXPECT_EQ((*one)[0].items[0].source_rect, (Rect{0, 0, 2, 1}));
    EXPECT_EQ((*one)[1].items[0].source_rect, (Rect{0, 0, 2, 2}));
}

TEST(Templates, Refusals) {
    // The rows fix the order of the checks. The first has an unknown id along with a zero duration
    // and size, and the id is reported; the second has a known id, and the duration is reported
    // before the size. An argument of the wrong type or a missing key is refused with the name of
    // the argument and the command.
    struct {
        const char* args;
        const char* answer;
    } cases[] = {
        {R"("id":"nada","sourceWidth":0,"sourceHeight":0,"durationMs":0,"webcams":[])",
         "ERR No existe la plantilla «nada»"},
        {R"("id":"costream","sourceWidth":0,"sourceHeight":0,"durationMs":0,"webcams":[])",
         "ERR El clip no tiene duración: carga uno antes de aplicar una plantilla."},
        {R"("id":"costream","sourceWidth":0,"sourceHeight":1080,"durationMs":10,"webcams":[])",
         "ERR El clip no tiene tamaño: carga uno antes de aplicar una plantilla."},
        {R"("id":"costream","sourceWidth":1920,"sourceHeight":0,"durationMs":10,"webcams":[])",
         "ERR El clip no tiene tamaño: carga uno antes de aplicar una plantilla."},
        {R"("id":"costream","sourceWidth":4294967296,"sourceHeight":1,"durationMs":10,"webcams":[])",
         "ERR invalid args `sourceWidth` for command `apply_template`: invalid value: integer `4294967296`, expected "
         "u32"},
        {R"("id":"costream","sourceWidth":1,"sourceHeight":1,"durationMs":10)",
         "ERR invalid args `webcams` for command `apply_template`: command apply_template missing required key "
         "webcams"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("apply_template", std::string("{") + c.args + "}"), c.answer) << c.args;

    // Blank layers are enough, because the count of 6 against the limit of 5 is refused whatever
    // they hold.
    std::vector<TemplateLayer> six(6);
    auto err = tracks_from_template(six, 1920, 1080, 1000, {});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), "La plantilla pide 6 piezas y solo hay 5 pistas.");
    EXPECT_EQ(err.error().debug_text(), "TooManySlots { slots: 6, max: 5 }");
    // With a duration of zero as well, the empty clip is reported and not the number of layers.
    EXPECT_EQ(tracks_from_template(six, 1920, 1080, 0, {}).error().debug_text(), "EmptyClip");
}

TEST(Templates, ListAndWebcamsNeeded) {
    const std::string out = call("list_templates", "{}");
    EXPECT_EQ(
        out.rfind(
            R"([{"id":"camara-arriba","name":"Cámara arriba, gameplay abajo","summary":"Las dos cosas sin taparse: la cara arriba y el juego debajo.","webcams_needed":1},)",
            0),
        0u)
        << out;
    std::vector<std::uint32_t> needed;
    for (const auto& t : templates()) needed.push_back(t.webcams_needed());
    EXPECT_EQ(needed, (std::vector<std::uint32_t>{1, 1, 1, 0, 1, 2}));
    // Ids are compared exactly: `costream` exists, but not with a capital letter.
    EXPECT_EQ(template_by_id("Costream"), nullptr);
}

TEST(Sizes, OutputSizesAndThumbnailTargets) {
    const std::string sizes = call("list_output_sizes", "{}");
    // The canvas stays at 1080 by 1920 although the output is twice that; positions in a project
    // are measured on the canvas, not on the output.
    EXPECT_NE(
        sizes.find(
            R"({"id":"2160p","label":"4K vertical","width":2160,"height":3840,"orientation":"vertical","canvas_width":1080,"canvas_height":1920})"),
        std::string::npos);
    EXPECT_NE(
        sizes.find(
            R"({"id":"720p-h","label":"720p horizontal","width":1280,"height":720,"orientation":"horizontal","canvas_width":1920,"canvas_height":1080})"),
        std::string::npos);
    EXPECT_EQ(output_sizes().size(), 8u);
    EXPECT_EQ(output_size_by_id("1080P"), nullptr);
    // A trailing blank is not trimmed, just as a capital letter is not folded above.
    EXPECT_EQ(output_size_by_id("1080p "), nullptr);
    ASSERT_NE(output_size_by_id("1080p-h"), nullptr);
    EXPECT_EQ(output_size_by_id("1080p-h")->width, 1920u);

    EXPECT_EQ(
        call("list_thumbnail_targets", R"({"orientation":"horizontal"})"),
        R"([{"id":"youtube-horizontal","label":"YouTube horizontal","width":1280,"height":720,"orientation":"horizontal"}])");
    EXPECT_EQ(
        call("list_thumbnail_targets", R"({"orientation":"vertical"})"),
        R"([{"id":"youtube-vertical","label":"YouTube vertical","width":1080,"height":1920,"orientation":"vertical"},)"
        R"({"id":"tiktok","label":"TikTok","width":1080,"height":1920,"orientation":"vertical"}])");
    EXPECT_EQ(call("list_thumbnail_targets", R"({"orientation":"Vertical"})"), "ERR Orientación desconocida: Vertical");
    EXPECT_EQ(call("list_thumbnail_targets", R"({"orientation":""})"), "ERR Orientación desconocida: ");
}

TEST(Catalog, FifteenRowsNamedAsTheOperations) {
    const std::string out = call("project_op_catalog", "{}");
    auto doc = cvt::json::parse(out);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->items().size(), 15u);
    // The keys come out in byte order, `about`, `name`, `params`. The rows are picked by index, so
    // moving an operation in the catalogue breaks these checks.
    EXPECT_EQ(cvt::json::to_compact(doc->items()[5]),
              R"({"about":"Añade una pista vacía al final.","name":"add_track","params":[]})");
    EXPECT_EQ(
        cvt::json::to_compact(doc->items()[8]),
        R"({"about":"Cambia la velocidad de un vídeo. Se acota entre 0,5 y 3.","name":"set_speed","params":[)"
        R"({"about":"elemento sobre el que se actúa","kind":"item_id","name":"id"},{"about":"1 es normal","kind":"speed","name":"speed"}]})");
    EXPECT_EQ(cvt::json::to_compact(*doc->items()[4].find("params")),
              R"([{"about":"elemento sobre el que se actúa","kind":"item_id","name":"id"},)"
              R"({"about":"dónde empieza tras moverlo","kind":"millis","name":"start_ms"},)"
              R"({"about":"pista de destino; si se omite, se queda donde está","kind":"track_index","name":"track"}])");
    // Every name is an operation tag that project_apply reads.
    for (const auto& row : doc->items()) {
        const std::string name = row.find("name")->as_string();
        // Only the tag is sent, so an operation with parameters may well be refused for a missing
        // one. That is accepted; what must not appear is the fault for a tag the reader does not
        // know.
        const std::string r = call("project_apply", R"({"project":{"tracks":[]},"ops":[{"op":")" + name + R"("}]})");
        EXPECT_EQ(r.find("unknown variant"), std::string::npos) << name << ": " << r;
    }
}

TEST(Placement, CoverContainAndDegenerate) {
    using cvt::project::placement;
    // With the last argument true the whole picture fits inside the box and is centred: 1080 *
    // 1080 / 1920 is 607.5, cut to 607, and y is (1920 - 607) / 2 = 656.5, cut to 656. With false,
    // in the next line, the box comes back unchanged.
    EXPECT_EQ(placement(1920, 1080, Rect{0, 0, 1080, 1920}, true), (Rect{0, 656, 1080, 607}));
    EXPECT_EQ(placement(1920, 1080, Rect{0, 0, 1080, 1920}, false), (Rect{0, 0, 1080, 1920}));
    // Here the height is the limit: 608 * 1080 / 1920 = 342, and x is (1080 - 342) / 2 = 369.
    EXPECT_EQ(placement(1080, 1920, Rect{0, 0, 1080, 608}, true), (Rect{369, 0, 342, 608}));
    EXPECT_EQ(placement(540, 960, Rect{5, 6, 1080, 1920}, true), (Rect{5, 6, 1080, 1920}));
    // A source without width has no proportions to keep, so the box is returned as it is.
    EXPECT_EQ(placement(0, 960, Rect{5, 6, 1080, 1920}, true), (Rect{5, 6, 1080, 1920}));
    // The scaled height would be 0.01; it is raised to 1 so that the picture does not vanish, and
    // y is (100 - 1) / 2, cut to 49.
    EXPECT_EQ(placement(10000, 1, Rect{0, 0, 100, 100}, true), (Rect{0, 49, 100, 1}));
    EXPECT_EQ(placement(10, 10, Rect{0, 0, 0, 0}, true), (Rect{0, 0, 0, 0}));
    // The picture takes the full width, so the centring offset is 0 and x must stay at the largest
    // i64 without overflowing.
    EXPECT_EQ(placement(4294967295u, 1, Rect{INT64_MAX, 0, 4294967295u, 4294967295u}, true).x, INT64_MAX);
}

TEST(Layers, ValidateAndOrder) {
    using namespace cvt::output;
    auto L = [](std::string id, Rect src, Rect dst, std::uint32_t z = 0, bool vis = true) {
        return Layer{id, "n", src, dst, z, vis};
    };
    const Rect src{0, 0, 100, 100};
    const Rect full{0, 0, 1080, 1920};
    using K = LayoutError::Kind;
    // A hidden layer does not count as content, and its rectangles are not checked, but its id
    // still clashes with others. Layers are checked in order, and within a layer the id comes
    // before the size: a second `a` with no width is a duplicate, while a first `a` with no height
    // is degenerate. 1000 + 81 is one past the canvas width of 1080, and the largest i64 as x must
    // be refused without overflowing when the width is added.
    struct {
        std::vector<Layer> layers;
        std::optional<LayoutError> verdict;
    } cases[] = {
        {{}, LayoutError{K::Empty, ""}},
        {{L("a", src, full, 0, false)}, LayoutError{K::Empty, ""}},
        {{L("a", src, full), L("h", Rect{0, 0, 0, 0}, Rect{-5000, 0, 1, 1}, 0, false)}, std::nullopt},
        {{L("a", src, full), L("a", src, full, 0, false)}, LayoutError{K::DuplicateId, "a"}},
        {{L("a", src, Rect{0, 0, 10, 0}), L("a", src, full)}, LayoutError{K::DegenerateLayer, "a"}},
        {{L("a", src, full), L("a", Rect{0, 0, 0, 10}, full)}, LayoutError{K::DuplicateId, "a"}},
        {{L("a", src, Rect{-1, 0, 10, 10})}, LayoutError{K::DestOutOfBounds, "a"}},
        {{L("a", src, Rect{1000, 0, 81, 10})}, LayoutError{K::DestOutOfBounds, "a"}},
        {{L("a", Rect{0, 0, 1921, 1}, full)}, LayoutError{K::SourceOutOfBounds, "a"}},
        {{L("a", Rect{INT64_MAX, 0, 1, 1}, full)}, LayoutError{K::SourceOutOfBounds, "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_layers(c.layers, 1920, 1080, 1080, 1920), c.verdict);

    // The result runs from the lowest z to the highest. `p` and `r` share z 2 and keep the order
    // in which they were given, and the hidden `t` is left out.
    std::vector<Layer> z{L("p", src, full, 2), L("q", src, full, 0), L("r", src, full, 2), L("s", src, full, 1),
                         L("t", src, full, 0, false)};
    std::string order;
    for (const Layer& l : visible_layers_by_z(z)) order += l.id;
    EXPECT_EQ(order, "qspr");

    EXPECT_EQ((LayoutError{K::DuplicateId, "a\"b\\c\td\n\r" + std::string(1, '\0') + "\x01é"}).text(),
              "DuplicateId { id: \"a\\\"b\\\\c\\td\\n\\r\\0\\u{1}é\" }");
    EXPECT_EQ((LayoutError{K::Empty, ""}).text(), "Empty");
}

}  // namespace

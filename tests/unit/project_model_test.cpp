// The model keeps what the page sent and answers its small look-ups.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/read.h"
#include "project/model.h"

namespace {

using namespace cvt::project;

// A plain image item. The fields not set here, such as fit, speed and source_rect, keep the
// defaults of ItemDto.
ItemDto model_item(std::string id, std::uint64_t start_ms, std::uint64_t duration_ms) {
    ItemDto d;
    d.id = std::move(id);
    d.kind = ImageKindDto{"img"};
    d.start_ms = start_ms;
    d.duration_ms = duration_ms;
    d.dest = {0, 0, 100, 100};
    return d;
}

// All tracks get the same visibility. The lists come by value so that their items can be moved in.
Project project_of(std::vector<std::vector<ItemDto>> tracks, bool visible = true) {
    ProjectDto p;
    for (auto& items : tracks) p.tracks.push_back({std::move(items), visible});
    return Project::from_dto(std::move(p));
}

TEST(ProjectModel, FitComesBackAsContainOrCover) {
    const std::pair<const char*, const char*> cases[] = {
        {"contain", "contain"}, {"Contain", "cover"}, {"fill", "cover"}, {"", "cover"}, {"stretch", "cover"}};
    for (const auto& [sent, back] : cases) {
        ItemDto d = model_item("a", 0, 1000);
        d.fit = sent;
        Item it = Item::from_dto(d);
        // Only the exact lower-case word counts. Other text is not kept, which is why it comes
        // back as cover.
        EXPECT_EQ(it.fit_contain, std::string(sent) == "contain");
        EXPECT_EQ(it.to_dto().fit, back) << sent;
    }
}

TEST(ProjectModel, MinimalItemWrittenBackWithEveryKey) {
    // The optional keys are left out and label is unknown, so the next check shows the defaults
    // filled in and the unknown key dropped.
    auto d = cvt::json::read_text<ItemDto>(
        R"({"id":"a","kind":{"type":"text","content":"Hola"},"start_ms":0,"duration_ms":1,)"
        R"("dest":{"x":0,"y":0,"width":1,"height":1},"label":"gone"})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(cvt::json::to_json(Item::from_dto(std::move(*d)).to_dto()),
              R"({"id":"a","kind":{"type":"text","content":"Hola","font_path":null,"font_size":96,)"
              R"("color_rgb":16777215},"start_ms":0,"duration_ms":1,"dest":{"x":0,"y":0,"width":1,"height":1},)"
              R"("source_rect":null,"fit":"cover","speed":1.0})");
}

TEST(ProjectModel, ConversionKeepsOrderAndValues) {
    ProjectDto p;
    ItemDto late = model_item("late", 3000, 500);
    late.speed = -1.0f;  // stored as sent
    late.kind = VideoKindDto{"principal", 1234};
    late.source_rect = RectDto{1, 2, 3, 4};
    p.tracks.push_back({{late, model_item("early", 0, 0)}, false});
    p.tracks.push_back({});
    ProjectDto back = Project::from_dto(p).to_dto();
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_FALSE(back.tracks[0].visible);
    ASSERT_EQ(back.tracks[0].items.size(), 2u);
    // The item at 3000 stays ahead of the one at 0: conversion does not sort.
    EXPECT_EQ(back.tracks[0].items[0].id, "late");
    EXPECT_EQ(back.tracks[0].items[1].id, "early");
    // Conversion does not pass the speed through effective_speed(), which would have made it 1.
    EXPECT_EQ(back.tracks[0].items[0].speed, -1.0f);
    EXPECT_EQ(back.tracks[0].items[0].kind, (ItemKindDto{VideoKindDto{"principal", 1234}}));
    EXPECT_EQ(back.tracks[0].items[0].source_rect, (RectDto{1, 2, 3, 4}));
    EXPECT_TRUE(back.tracks[1].items.empty());
}

TEST(ProjectModel, ItemMutTakesTheFirstMatch) {
    Project p = project_of(
        {{model_item("b", 0, 100), model_item("a", 100, 100)}, {model_item("x", 0, 100)}, {model_item("a", 0, 100)}});
    auto found = p.item_mut("a");
    ASSERT_TRUE(found);
    // Tracks are searched in order, so the first track's match wins over the third's. The answer
    // points into the project itself and holds only while that track's list stays in place.
    EXPECT_EQ(*found, &p.tracks[0].items[1]);
    auto missing = p.item_mut("A");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no está el elemento «A»");
}

TEST(ProjectModel, EffectiveSpeed) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {
        {0.0f, 1.0f},      {-0.0f, 1.0f}, {-1.0f, 1.0f}, {std::nanf(""), 1.0f}, {inf, 1.0f},  {-inf, 1.0f},
        {0.2f, MIN_SPEED}, {5.0f, 3.0f},  {1.5f, 1.5f},  {1e-40f, MIN_SPEED},   {3.0f, 3.0f}, {1.0f / 3.0f, MIN_SPEED},
    };
    // Zero, negatives, NaN and the infinities mean 1. Other values are held between MIN_SPEED, a
    // third, and 3. Even 1e-40 counts as positive and so becomes a third, not 1.
    for (const auto& [stored, used] : cases) EXPECT_EQ(Item::effective_speed(stored), used) << stored;
    EXPECT_EQ(cvt::json::format_f32(Item::effective_speed(0.2f)), "0.33333334");
}

TEST(ProjectModel, DurationCountsHiddenTracks) {
    EXPECT_EQ(Project{}.duration_ms(), 0u);
    EXPECT_EQ(project_of({{}, {}}).duration_ms(), 0u);
    EXPECT_EQ(project_of({{model_item("a", 2000, 3000)}}, false).duration_ms(), 5000u);
    // The latest end counts, not the sum or the last item of a track: the ends are 1000, 2500 and
    // 1000 + 3000 = 4000.
    EXPECT_EQ(project_of({{model_item("a", 0, 1000), model_item("b", 2000, 500)}, {model_item("c", 1000, 3000)}})
                  .duration_ms(),
              4000u);
}

// The item covers 2000 to 4999. 2000 + 3000 = 5000 is already free, so two items that touch do not
// both claim that millisecond.
TEST(ProjectModel, HasItemAtIsHalfOpen) {
    Project p = project_of({{model_item("a", 2000, 3000)}, {}});
    EXPECT_FALSE(p.has_item_at(0, 1999));
    EXPECT_TRUE(p.has_item_at(0, 2000));
    EXPECT_TRUE(p.has_item_at(0, 4999));
    EXPECT_FALSE(p.has_item_at(0, 5000));
    EXPECT_FALSE(p.has_item_at(1, 2500));
}

}  // namespace

#pragma once
// The in-memory montage: tracks of timeline items. Each command builds one
// from the wire form, works on it and drops it; nothing is kept between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "project/dto.h"
#include "project/op_error.h"

namespace cvt::project {

inline constexpr std::uint64_t MIN_ITEM_MS = 250;
inline constexpr std::size_t MAX_TRACKS = 5;
inline constexpr float MIN_SPEED = 1.0f / 3.0f;  // 0.33333334
inline constexpr float MAX_SPEED = 3.0f;

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;

    // Keeps the size and stops the rectangle at the edges of a W x H area:
    // x within 0 .. W - width, y within 0 .. H - height (a negative bound counts as 0).
    Rect clamped_into(std::uint32_t w, std::uint32_t h) const;

    static Rect from_dto(const RectDto& d) { return Rect{d.x, d.y, d.width, d.height}; }
    RectDto to_dto() const { return RectDto{x, y, width, height}; }
};

// The id that video items use for the request's source video, the one a
// template lays out and an export's single source is named.
inline constexpr std::string_view MAIN_SOURCE_ID = "principal";

struct VideoKind {
    std::string source_id;
    std::uint64_t source_in_ms = 0;
    bool operator==(const VideoKind&) const = default;
};
struct ImageKind {
    std::string source_id;
    bool operator==(const ImageKind&) const = default;
};
struct TextKind {
    std::string content;
    std::optional<std::string> font_path;
    std::uint32_t font_size = 96;
    std::uint32_t color_rgb = 0xFFFFFF;
    bool operator==(const TextKind&) const = default;
};
using ItemKind = std::variant<VideoKind, ImageKind, TextKind>;

struct Item {
    std::string id;
    ItemKind kind;
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
    Rect dest;
    std::optional<Rect> source_rect;
    bool fit_contain = false;
    float speed = 1.0f;

    // Saturates instead of wrapping, so that a start near the top of the
    // range still compares as reaching the end of time.
    std::uint64_t end_ms() const { return start_ms > UINT64_MAX - duration_ms ? UINT64_MAX : start_ms + duration_ms; }
    static Item from_dto(ItemDto d);
    ItemDto to_dto() const;
    // The speed that is used: stored speeds that are not finite or not
    // positive mean 1.0, the rest are held within [MIN_SPEED, MAX_SPEED].
    static float effective_speed(float stored);
};

struct Track {
    std::vector<Item> items;
    bool visible = true;
};

struct Project {
    std::vector<Track> tracks;

    static Project from_dto(ProjectDto d);
    ProjectDto to_dto() const;
    // The end of the last item over every track, hidden ones included.
    std::uint64_t duration_ms() const;
    // The first item with this id, tracks in order, then items in order.
    tl::expected<Item*, OpError> item_mut(const std::string& id);
    bool has_item_at(std::size_t track, std::uint64_t t_ms) const;
    // The snapping points of the timeline: 0 and both edges of every item
    // whose id is not except_id (none: every item), ascending, distinct.
    std::vector<std::uint64_t> magnets(const std::string* except_id) const;
};

}  // namespace cvt::project

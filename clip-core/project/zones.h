#pragma once
// The parts of a vertical video that short-video platforms draw their own
// controls over, and the check of which pictures of a montage lie under them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "project/dto.h"

namespace cvt::project {

enum class Platform { Tiktok, Shorts };

// Exactly "tiktok" or "shorts"; anything else is none.
std::optional<Platform> read_platform(std::string_view text);

struct PlatformZone {
    std::string_view id;
    std::string_view label;
    // Fractions of the canvas.
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool severe = false;  // a picture under it loses what matters most
};

// "top", "rail", "caption", in this order.
const std::vector<PlatformZone>& platform_zones(Platform p);

struct PlatformOverlap {
    std::string layer_id;
    std::string zone_id;
    std::string zone_label;
    bool severe = false;
    std::uint32_t percent = 0;  // 12 .. 100: how much of the picture lies under the zone
    bool operator==(const PlatformOverlap&) const = default;
};

// The verdict rows for the pictures of the visible tracks: severe first, then
// the largest share, then the item id. Pictures covering 90 % of the canvas
// or more are expected under every zone and make no row. Unknown platform:
// "Plataforma desconocida: {platform}".
tl::expected<std::vector<PlatformOverlap>, std::string> platform_overlaps(ProjectDto project, std::string_view platform,
                                                                          std::uint32_t canvas_width,
                                                                          std::uint32_t canvas_height);

// The answers of the two commands: arrays of objects with their keys in order.
std::string write_platform_zones(const std::vector<PlatformZone>& zones);
std::string write_platform_overlaps(const std::vector<PlatformOverlap>& rows);

}  // namespace cvt::project

namespace cvt::json {

template <>
struct Record<project::PlatformZone> {
    static constexpr std::string_view name = "PlatformZone";
    static const auto& fields() {
        using R = project::PlatformZone;
        static const auto f =
            std::make_tuple(field("id", &R::id), field("label", &R::label), field("x", &R::x), field("y", &R::y),
                            field("width", &R::width), field("height", &R::height), field("severe", &R::severe));
        return f;
    }
};

template <>
struct Record<project::PlatformOverlap> {
    static constexpr std::string_view name = "PlatformOverlap";
    static const auto& fields() {
        using R = project::PlatformOverlap;
        static const auto f = std::make_tuple(field("layer_id", &R::layer_id), field("zone_id", &R::zone_id),
                                              field("zone_label", &R::zone_label), field("percent", &R::percent),
                                              field("severe", &R::severe));
        return f;
    }
};

}  // namespace cvt::json

#pragma once
// Canvas orientation, the output sizes of an export and the thumbnail
// targets of the video platforms: fixed tables.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cvt::project {

enum class Orientation { Vertical, Horizontal };

// Exactly "vertical" or "horizontal" (case and length count); anything else is none.
std::optional<Orientation> read_orientation(std::string_view text);
// The refusal of any other word, which follows it.
inline constexpr std::string_view kUnknownOrientationText = "Orientación desconocida: ";
std::string_view orientation_word(Orientation o);
// 1080 x 1920 for vertical, 1920 x 1080 for horizontal.
std::uint32_t canvas_width(Orientation o);
std::uint32_t canvas_height(Orientation o);

struct OutputSize {
    std::string_view id;
    std::string_view label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Orientation orientation = Orientation::Vertical;
};

struct ThumbnailTarget {
    std::string_view id;
    std::string_view label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Orientation orientation = Orientation::Vertical;
};

// The eight output sizes, in list order.
const std::vector<OutputSize>& output_sizes();
// Byte-exact id; none when unknown (the export then uses "1080p").
const OutputSize* output_size_by_id(std::string_view id);

// The three thumbnail targets, in list order.
const std::vector<ThumbnailTarget>& thumbnail_targets();
const ThumbnailTarget* thumbnail_target_by_id(std::string_view id);

}  // namespace cvt::project

/*
 * Answers questions about orientation, output sizes and thumbnail targets from constant tables.
 * Each table is built on its first call and lives until the program ends, so the pointers returned
 * by the id lookups stay valid and are not the caller's to free.
 */
#include "project/sizes.h"

namespace cvt::project {

std::optional<Orientation> read_orientation(std::string_view text) {
    if (text == "vertical") return Orientation::Vertical;
    if (text == "horizontal") return Orientation::Horizontal;
    return std::nullopt;
}

// These three helpers test for Vertical and treat any other value as horizontal, so a new
// orientation would need a case in each.
std::string_view orientation_word(Orientation o) { return o == Orientation::Vertical ? "vertical" : "horizontal"; }
std::uint32_t canvas_width(Orientation o) { return o == Orientation::Vertical ? 1080 : 1920; }
std::uint32_t canvas_height(Orientation o) { return o == Orientation::Vertical ? 1920 : 1080; }

const std::vector<OutputSize>& output_sizes() {
    using O = Orientation;
    // Each horizontal entry swaps the width and height of its vertical partner and adds "-h" to
    // the id; the orientation field has to match those numbers.
    static const std::vector<OutputSize> sizes{
        {"720p", "720p vertical", 720, 1280, O::Vertical},
        {"1080p", "1080p vertical", 1080, 1920, O::Vertical},
        {"1440p", "1440p vertical", 1440, 2560, O::Vertical},
        {"2160p", "4K vertical", 2160, 3840, O::Vertical},
        {"720p-h", "720p horizontal", 1280, 720, O::Horizontal},
        {"1080p-h", "1080p horizontal", 1920, 1080, O::Horizontal},
        {"1440p-h", "1440p horizontal", 2560, 1440, O::Horizontal},
        {"2160p-h", "4K horizontal", 3840, 2160, O::Horizontal},
    };
    return sizes;
}

const OutputSize* output_size_by_id(std::string_view id) {
    for (const auto& s : output_sizes())
        if (s.id == id) return &s;
    return nullptr;
}

const std::vector<ThumbnailTarget>& thumbnail_targets() {
    using O = Orientation;
    // Two targets share 1080 x 1920, so a size does not identify a target; the id does.
    static const std::vector<ThumbnailTarget> targets{
        {"youtube-horizontal", "YouTube horizontal", 1280, 720, O::Horizontal},
        {"youtube-vertical", "YouTube vertical", 1080, 1920, O::Vertical},
        {"tiktok", "TikTok", 1080, 1920, O::Vertical},
    };
    return targets;
}

const ThumbnailTarget* thumbnail_target_by_id(std::string_view id) {
    for (const auto& t : thumbnail_targets())
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace cvt::project

#pragma once
// The viewers' clips of a broadcast as the service pages them, and the
// moments as the page receives them: each with its Spanish reason and the
// links of its clips.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "highlight/moments.h"
#include "json/read.h"
#include "json/value.h"

namespace cvt::highlight {

// A clip with the links that the ranking has no use for.
struct ViewerClip {
    HighlightClip clip;
    std::string url;
    std::string thumbnail_url;
};

struct ClipPage {
    std::vector<ViewerClip> clips;
    bool had_data = false;  // "data" was a non-empty array
    std::string cursor;     // empty: no further page
};

// One Helix "clips" answer, leniently. A clip counts only when it belongs to
// `stream_id` and has a whole, non-negative offset that fits in milliseconds.
ClipPage read_clip_page(const json::Value& reply, std::string_view stream_id);

struct MomentClip {
    std::string id;
    std::string title;
    std::string creator;
    std::string url;
    std::string thumbnail_url;
    std::uint32_t views = 0;
    std::uint64_t offset_ms = 0;
    std::uint64_t duration_ms = 0;
    bool operator==(const MomentClip&) const = default;
};

struct MomentMarker {
    std::string description;
    std::uint64_t position_ms = 0;
    bool operator==(const MomentMarker&) const = default;
};

struct StreamMoment {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    float score = 0.0f;
    float popularity = 0.0f;
    float consensus = 0.0f;
    float agreement = 0.0f;
    std::string title;
    std::uint64_t views = 0;
    std::uint64_t creators = 1;
    std::uint64_t spread_ms = 0;
    std::string why;
    std::vector<MomentClip> clips;
    std::vector<MomentMarker> markers;
    bool operator==(const StreamMoment&) const = default;
};

// Why the moment is proposed, its parts joined by " · ".
std::string moment_reason(const HighlightMoment& m);

// The answer records in the ranking's order; each clip's links come from the
// first read clip with its id.
std::vector<StreamMoment> stream_moment_records(const std::vector<HighlightMoment>& moments,
                                                const std::vector<ViewerClip>& read);

}  // namespace cvt::highlight

namespace cvt::json {

template <>
struct Record<highlight::MomentClip> {
    static constexpr std::string_view name = "MomentClip";
    static const auto& fields() {
        using R = highlight::MomentClip;
        static const auto f =
            std::make_tuple(field("id", &R::id), field("title", &R::title), field("creator", &R::creator),
                            field("url", &R::url), field("thumbnail_url", &R::thumbnail_url), field("views", &R::views),
                            field("offset_ms", &R::offset_ms), field("duration_ms", &R::duration_ms));
        return f;
    }
};

template <>
struct Record<highlight::MomentMarker> {
    static constexpr std::string_view name = "StreamMarker";
    static const auto& fields() {
        using R = highlight::MomentMarker;
        static const auto f =
            std::make_tuple(field("description", &R::description), field("position_ms", &R::position_ms));
        return f;
    }
};

template <>
struct Record<highlight::StreamMoment> {
    static constexpr std::string_view name = "StreamMoment";
    static const auto& fields() {
        using R = highlight::StreamMoment;
        static const auto f =
            std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms), field("score", &R::score),
                            field("popularity", &R::popularity), field("consensus", &R::consensus),
                            field("agreement", &R::agreement), field("title", &R::title), field("views", &R::views),
                            field("creators", &R::creators), field("spread_ms", &R::spread_ms), field("why", &R::why),
                            field("clips", &R::clips), field("markers", &R::markers));
        return f;
    }
};

}  // namespace cvt::json

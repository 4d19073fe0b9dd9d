#pragma once
// The moments of one past broadcast worth clipping: viewers' clips that lie
// close together form a moment, scored from how much they were watched, how
// many people cut them and how closely they agree; the streamer's markers
// raise the moment they fall into or stand as moments of their own.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "twitch/markers.h"

namespace cvt::highlight {

struct HighlightParams {
    std::uint64_t group_gap_ms = 15000;
    std::uint64_t consensus_creators = 4;
    std::uint64_t spread_scale_ms = 30000;
    std::uint64_t roll_ms = 1500;
    std::uint64_t min_len_ms = 8000;
    std::uint64_t max_len_ms = 90000;
    std::uint64_t marker_before_ms = 25000;
    std::uint64_t marker_after_ms = 5000;
};

inline constexpr float kPopularityWeight = 0.55f;
inline constexpr float kConsensusWeight = 0.30f;
inline constexpr float kAgreementWeight = 0.15f;
inline constexpr float kLoneClipAgreement = 0.5f;
inline constexpr float kMarkerBoost = 0.25f;
inline constexpr float kMarkerOnlyScore = 0.625f;

struct HighlightClip {
    std::string id;
    std::string title;
    std::string creator;
    std::uint64_t offset_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t views = 0;
    bool operator==(const HighlightClip&) const = default;
};

struct ViewsSignal {
    std::uint64_t views = 0;
    bool operator==(const ViewsSignal&) const = default;
};
struct ClipsSignal {
    std::uint64_t clips = 0;
    std::uint64_t creators = 0;
    bool operator==(const ClipsSignal&) const = default;
};
struct SpreadSignal {
    std::uint64_t spread_ms = 0;
    bool operator==(const SpreadSignal&) const = default;
};
struct MarkersSignal {
    std::uint64_t markers = 0;
    bool operator==(const MarkersSignal&) const = default;
};
using MomentSignal = std::variant<ViewsSignal, ClipsSignal, SpreadSignal, MarkersSignal>;

struct HighlightMoment {
    std::vector<HighlightClip> clips;
    std::vector<twitch::StreamMarker> markers;
    std::vector<MomentSignal> signals;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    float score = 0.0f;
    float popularity = 0.0f;
    float consensus = 0.0f;
    float agreement = 0.0f;
    bool operator==(const HighlightMoment&) const = default;
};

// The median of sorted values; an even count takes the lower middle value
// plus half the gap, rounded down. `sorted` is never empty.
std::uint64_t median_u64(std::span<const std::uint64_t> sorted);

// The moments, best first (ties by start, then in the order formed). A cap of
// 0 means the broadcast's length is unknown; otherwise windows end at the cap
// and a moment that would start at or past it is left out. A clip id seen
// twice counts once, the first time. Sums saturate instead of wrapping.
std::vector<HighlightMoment> rank_stream_moments(std::vector<HighlightClip> clips,
                                                 std::vector<twitch::StreamMarker> markers, std::uint64_t cap_ms,
                                                 const HighlightParams& params);

}  // namespace cvt::highlight

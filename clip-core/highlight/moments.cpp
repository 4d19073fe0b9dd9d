/*
 * Turns the viewers' clips and the streamer's markers of one broadcast into scored windows, best
 * first. rank_stream_moments drives it: it drops repeated clips, sorts the rest, groups them in
 * one sweep and has score_group make a moment of each group. Every group's views must be summed
 * before the first is scored, because popularity is relative to the most watched group. Markers
 * come next, and until their boost is applied the moments made from clips must stay at the front
 * of the vector, where group_count tells them from the moments made from markers.
 */
#include "highlight/moments.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

#include "util/saturating.h"

namespace cvt::highlight {

namespace {

using util::sat_add;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Saturates, so a clip with an absurd length ends at the largest value instead of wrapping round
// to before its own start.
std::uint64_t clip_end(const HighlightClip& c) { return sat_add(c.offset_ms, c.duration_ms); }

// Folds case by the root locale's rules, so the result does not depend on the language the machine
// is set to.
std::string lower_case(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

float clamp01(float f) { return std::clamp(f, 0.0f, 1.0f); }

// A window of at least `min_len_ms` from `start`, reaching to `natural_end`,
// never longer than `max_len_ms` and never past the cap.
std::uint64_t window_end(std::uint64_t start, std::uint64_t natural_end, std::uint64_t cap, const HighlightParams& p) {
    // With the default limits and a start of 10000, a natural end of 12000 is moved out to 18000
    // and one of 200000 back to 100000. The cap beats even the minimum length, so a window near
    // the end of the broadcast can be shorter.
    std::uint64_t end = std::max(sat_add(start, p.min_len_ms), natural_end);
    return std::min({cap, sat_add(start, p.max_len_ms), end});
}

// Needs at least one clip, since the medians read the middle element, and a max_views no smaller
// than this group's own sum, which keeps popularity at 1 or below.
HighlightMoment score_group(std::vector<HighlightClip> clips, std::uint64_t max_views, std::uint64_t cap,
                            const HighlightParams& p) {
    HighlightMoment m;
    const std::size_t n = clips.size();
    std::uint64_t views = 0;
    for (const auto& c : clips) views = sat_add(views, c.views);

    // The scale is logarithmic: 99 views against a maximum of 9999 give log(100) / log(10000) =
    // 0.5. When no group has views the divisor would be log(1) = 0, so popularity stays 0.
    if (max_views > 0) {
        m.popularity =
            std::log(static_cast<float>(sat_add(views, 1))) / std::log(static_cast<float>(sat_add(max_views, 1)));
    }

    std::set<std::string> names;
    for (const auto& c : clips) names.insert(lower_case(c.creator));
    const std::uint64_t creators = names.size();
    // With the default of four creators, one gives 0, two give a third, and four or more give 1. A
    // setting of 0 or 1 is handled apart because the division below would wrap or divide by zero.
    if (p.consensus_creators <= 1) {
        m.consensus = 1.0f;
    } else {
        m.consensus = std::min(
            static_cast<float>(std::max<std::uint64_t>(creators, 1) - 1) / static_cast<float>(p.consensus_creators - 1),
            1.0f);
    }

    std::uint64_t spread = 0;
    if (n >= 2) {
        auto [lo, hi] = std::minmax_element(clips.begin(), clips.end(),
                                            [](const auto& a, const auto& b) { return a.offset_ms < b.offset_ms; });
        spread = hi->offset_ms - lo->offset_ms;
        // A spread of 12000 on a scale of 30000 leaves an agreement of 0.6. On a scale of zero
        // only clips with the same offset agree.
        const float ratio = p.spread_scale_ms == 0 ? (spread == 0 ? 0.0f : 1.0f)
                                                   : static_cast<float>(spread) / static_cast<float>(p.spread_scale_ms);
        m.agreement = 1.0f - std::min(ratio, 1.0f);
    } else {
        m.agreement = kLoneClipAgreement;
    }

    // By default a lone clip in the most watched group gets 0.55 + 0 + 0.15 * 0.5 = 0.625, level
    // with kMarkerOnlyScore.
    m.score =
        clamp01((kPopularityWeight * m.popularity + kConsensusWeight * m.consensus) + kAgreementWeight * m.agreement);

    std::vector<std::uint64_t> offsets, ends;
    for (const auto& c : clips) {
        offsets.push_back(c.offset_ms);
        ends.push_back(clip_end(c));
    }
    // Starts and ends are sorted apart, so the two medians may come from different clips and one
    // stray clip hardly moves the window.
    std::sort(offsets.begin(), offsets.end());
    std::sort(ends.begin(), ends.end());
    m.start_ms = sub_floor0(median_u64(offsets), p.roll_ms);
    m.end_ms = window_end(m.start_ms, sat_add(median_u64(ends), p.roll_ms), cap, p);

    if (n >= 2) {
        // The most watched clip leads: it is the one the user brings in.
        std::stable_sort(clips.begin(), clips.end(), [](const HighlightClip& a, const HighlightClip& b) {
            if (a.views != b.views) return a.views > b.views;
            if (a.offset_ms != b.offset_ms) return a.offset_ms < b.offset_ms;
            return a.id < b.id;
        });
    }
    m.signals = {ViewsSignal{views}, ClipsSignal{n, creators}, SpreadSignal{spread}};
    m.clips = std::move(clips);
    return m;
}

}  // namespace

// Needs ascending order, or hi - lo would wrap. Halving the gap avoids overflowing lo + hi: 3 and
// 8 give 5.
std::uint64_t median_u64(std::span<const std::uint64_t> sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    const std::uint64_t lo = sorted[n / 2 - 1];
    const std::uint64_t hi = sorted[n / 2];
    return lo + (hi - lo) / 2;
}

std::vector<HighlightMoment> rank_stream_moments(std::vector<HighlightClip> clips,
                                                 std::vector<twitch::StreamMarker> markers, std::uint64_t cap_ms,
                                                 const HighlightParams& params) {
    const std::uint64_t cap = cap_ms == 0 ? kMax : cap_ms;

    // A clip the service lists twice (on both pages) would count its views,
    // its creator and its place twice.
    {
        std::unordered_set<std::string> seen;
        std::erase_if(clips, [&](const HighlightClip& c) { return !seen.insert(c.id).second; });
    }
    std::stable_sort(clips.begin(), clips.end(), [](const HighlightClip& a, const HighlightClip& b) {
        if (a.offset_ms != b.offset_ms) return a.offset_ms < b.offset_ms;
        if (clip_end(a) != clip_end(b)) return clip_end(a) < clip_end(b);
        return a.id < b.id;
    });

    std::vector<std::vector<HighlightClip>> groups;
    // The furthest end so far, not the last clip's, so a long clip keeps its group open past
    // shorter ones. After an end of 30000, with the default gap, a clip at 45000 still joins and
    // one at 45001 opens a new group.
    std::uint64_t group_end = 0;
    for (auto& c : clips) {
        if (!groups.empty() && c.offset_ms <= sat_add(group_end, params.group_gap_ms)) {
            group_end = std::max(group_end, clip_end(c));
        } else {
            groups.emplace_back();
            group_end = clip_end(c);
        }
        groups.back().push_back(std::move(c));
    }

    std::uint64_t max_views = 0;
    for (const auto& g : groups) {
        std::uint64_t v = 0;
        for (const auto& c : g) v = sat_add(v, c.views);
        max_views = std::max(max_views, v);
    }

    std::vector<HighlightMoment> moments;
    moments.reserve(groups.size() + markers.size());
    for (auto& g : groups) moments.push_back(score_group(std::move(g), max_views, cap, params));
    const std::size_t group_count = moments.size();

    std::stable_sort(markers.begin(), markers.end(), [](const twitch::StreamMarker& a, const twitch::StreamMarker& b) {
        if (a.position_ms != b.position_ms) return a.position_ms < b.position_ms;
        return a.id < b.id;
    });
    for (auto& marker : markers) {
        // By default a marker at 100000 reaches from 75000 to 105000. The first group in broadcast
        // order that overlaps this takes the marker, even if a later one overlaps more; merely
        // touching at an edge is not enough.
        const std::uint64_t reach_back = sub_floor0(marker.position_ms, params.marker_before_ms);
        const std::uint64_t reach_forward = sat_add(marker.position_ms, params.marker_after_ms);
        auto taker =
            std::find_if(moments.begin(), moments.begin() + static_cast<std::ptrdiff_t>(group_count),
                         [&](const HighlightMoment& m) { return m.start_ms < reach_forward && m.end_ms > reach_back; });
        if (taker != moments.begin() + static_cast<std::ptrdiff_t>(group_count)) {
            taker->markers.push_back(marker);
            continue;
        }
        HighlightMoment own;
        own.start_ms = reach_back;
        own.end_ms = window_end(reach_back, reach_forward, cap, params);
        own.score = kMarkerOnlyScore;
        own.signals = {MarkersSignal{1}};
        own.markers.push_back(std::move(marker));
        moments.push_back(std::move(own));
    }

    // The boost closes a quarter of the distance to 1, so 0.6 becomes 0.7. Moments made from a
    // marker alone are not raised.
    for (std::size_t i = 0; i < group_count; ++i) {
        HighlightMoment& m = moments[i];
        if (m.markers.empty()) continue;
        m.signals.emplace_back(MarkersSignal{m.markers.size()});
        // Raised once, however many markers fell in it.
        m.score = clamp01(m.score + (1.0f - m.score) * kMarkerBoost);
    }

    // A moment that starts where the broadcast has already ended cannot be
    // downloaded or cut; its window would run backwards.
    if (cap_ms != 0) std::erase_if(moments, [&](const HighlightMoment& m) { return m.start_ms >= cap; });

    std::stable_sort(moments.begin(), moments.end(), [](const HighlightMoment& a, const HighlightMoment& b) {
        if (a.score > b.score) return true;
        if (b.score > a.score) return false;
        return a.start_ms < b.start_ms;
    });
    return moments;
}

}  // namespace cvt::highlight

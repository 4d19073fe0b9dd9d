/*
 * Turns the faces found in single frames into a few crop rectangles around a face that stays put.
 * Detections are scaled to source pixels, then group_detections links them over time into tracks,
 * and webcam_candidates passes each track to crop_for_track, which rejects it or builds a crop
 * around its mean box. Scaling has to come before the crop step, because jitter and crop size are
 * measured against the source's width and height. Nothing is kept between calls.
 */
#include "webcam/tracks.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "webcam/rounding.h"

namespace cvt::webcam {
namespace {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// A template so that it serves both detections and the project::Rect of a mean box.
template <class Box>
Point centre(const Box& b) {
    return Point{static_cast<float>(b.x) + static_cast<float>(b.width) * 0.5f,
                 static_cast<float>(b.y) + static_cast<float>(b.height) * 0.5f};
}

float distance(Point a, Point b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Callers must pass lo <= hi; otherwise hi wins.
std::int64_t clamp_i64(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

std::vector<FaceDetection> scale_detections(const std::vector<FaceDetection>& detections, std::uint32_t width,
                                            std::uint32_t height) {
    // A 1440 x 1080 source gives 2.25 across and 3 down.
    const float sx = static_cast<float>(width) / static_cast<float>(kFrameWidth);
    const float sy = static_cast<float>(height) / static_cast<float>(kFrameHeight);
    std::vector<FaceDetection> out;
    out.reserve(detections.size());
    for (const FaceDetection& d : detections) {
        // Sizes stay at least 1, since group_detections discards a face with a zero side.
        out.push_back(FaceDetection{d.time_ms, round_i64(static_cast<float>(d.x) * sx),
                                    round_i64(static_cast<float>(d.y) * sy),
                                    std::max(round_u32(static_cast<float>(d.width) * sx), 1u),
                                    std::max(round_u32(static_cast<float>(d.height) * sy), 1u), d.score});
    }
    return out;
}

std::vector<FaceTrack> group_detections(const std::vector<FaceDetection>& detections, const TrackOptions& options) {
    std::vector<FaceDetection> kept;
    for (const FaceDetection& d : detections) {
        // A NaN score fails the comparison and is dropped too.
        if (d.width != 0 && d.height != 0 && d.score >= options.min_score) kept.push_back(d);
    }
    // The gap computed below is an unsigned subtraction, which would wrap if a detection came
    // before the end of a track. The stable sort keeps faces of one frame in their given order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FaceDetection& a, const FaceDetection& b) { return a.time_ms < b.time_ms; });

    std::vector<FaceTrack> tracks;
    for (const FaceDetection& d : kept) {
        const Point c = centre(d);
        // With the default max_jump, a face 100 pixels wide joins a track whose last centre is up
        // to 60 pixels away.
        const float reach = options.max_jump * static_cast<float>(d.width);
        FaceTrack* best = nullptr;
        float best_distance = 0.0f;
        for (FaceTrack& t : tracks) {
            const FaceDetection& last = t.back();
            // Two faces of one frame never share a track.
            if (last.time_ms == d.time_ms) continue;
            if (d.time_ms - last.time_ms > options.max_gap_ms) continue;
            const float dist = distance(centre(last), c);
            if (dist > reach) continue;
            // The nearest track wins, and the earlier one on a tie. Matching is greedy: once a
            // face joins a track, that track ends at this frame's time and is closed to the
            // frame's other faces.
            if (!best || dist < best_distance) {
                best = &t;
                best_distance = dist;
            }
        }
        if (best) {
            best->push_back(d);
        } else {
            // A track starts with its first face, which is why back() above is always valid. This
            // may move the tracks in memory, so best must not outlive the iteration.
            tracks.push_back(FaceTrack{d});
        }
    }
    return tracks;
}

project::Rect mean_box(const FaceTrack& track) {
    // Avoids dividing by zero below.
    if (track.empty()) return project::Rect{0, 0, 1, 1};
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    for (const FaceDetection& d : track) {
        x += d.x;
        y += d.y;
        w += d.width;
        h += d.height;
    }
    // Signed, so that negative x or y sums divide correctly; the division truncates towards zero.
    const auto n = static_cast<std::int64_t>(track.size());
    return project::Rect{x / n, y / n, std::max(static_cast<std::uint32_t>(w / n), 1u),
                         std::max(static_cast<std::uint32_t>(h / n), 1u)};
}

std::optional<WebcamCandidate> crop_for_track(const FaceTrack& track, std::uint64_t frames, std::uint32_t width,
                                              std::uint32_t height, const CropOptions& options) {
    // A track of 30 faces over 40 sampled frames has coverage 0.75. Zero frames count as no
    // coverage instead of dividing by zero.
    const float coverage = frames == 0 ? 0.0f : static_cast<float>(track.size()) / static_cast<float>(frames);
    if (coverage < options.min_coverage) return std::nullopt;

    const project::Rect m = mean_box(track);
    const Point mc = centre(m);
    float jitter = 0.0f;
    // Jitter is the largest distance from the mean centre, not an average, so one stray face can
    // reject the track. The default limit at width 1920 is 96 pixels.
    if (track.size() >= 2) {
        for (const FaceDetection& d : track) jitter = std::max(jitter, distance(centre(d), mc));
    }
    if (jitter > options.max_jitter * static_cast<float>(width)) return std::nullopt;

    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const std::int64_t w = width;
    const std::int64_t h = height;
    // In a 1920 x 1080 source a mean face 100 high gives, by default, a crop 250 high and 444
    // wide.
    std::int64_t ch = clamp_i64(round_i64(options.height_factor * static_cast<float>(m.height)), 1, h);
    const std::int64_t cw = clamp_i64(round_i64(aspect * static_cast<float>(ch)), 1, w);
    // A crop as wide as the frame becomes the whole frame.
    if (cw == w) ch = clamp_i64(round_i64(static_cast<float>(width) / aspect), 1, h);
    // Near an edge the crop slides inward and keeps its size: a centre at x = 200 with width 444
    // would start at -22 and starts at 0. The clamps above keep w - cw and h - ch from going
    // negative.
    const std::int64_t x = clamp_i64(round_i64(mc.x - static_cast<float>(cw) * 0.5f), 0, w - cw);
    const std::int64_t y = clamp_i64(round_i64(mc.y - static_cast<float>(ch) * 0.5f), 0, h - ch);
    return WebcamCandidate{project::Rect{x, y, static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)}, m,
                           coverage, jitter};
}

std::vector<WebcamCandidate> webcam_candidates(const std::vector<FaceTrack>& tracks, std::uint32_t width,
                                               std::uint32_t height, std::uint64_t frames, const CropOptions& options) {
    std::vector<WebcamCandidate> out;
    for (const FaceTrack& t : tracks) {
        if (auto c = crop_for_track(t, frames, width, height, options)) out.push_back(*c);
    }
    // Sorting comes before the cut, so the least present tracks are the ones lost; equal coverage
    // keeps track order.
    std::stable_sort(out.begin(), out.end(), [](const WebcamCandidate& a, const WebcamCandidate& b) {
        return std::strong_order(a.coverage, b.coverage) == std::strong_ordering::greater;
    });
    if (out.size() > options.max_results) out.resize(options.max_results);
    return out;
}

}  // namespace cvt::webcam

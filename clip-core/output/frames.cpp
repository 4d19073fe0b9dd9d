/*
 * Moves cut times in milliseconds onto the frames that the paused preview shows at them. frame_at
 * does the search, boundary_ms and trim_us each read its answer, and the two align functions apply
 * boundary_ms to both ends of every range. trim_us answers only for a time that is already a
 * frame's first millisecond, so cuts are aligned before their trims are asked for.
 */
#include "output/frames.h"

#include <algorithm>

namespace cvt::output {

namespace {

// The first whole millisecond at which a frame starting at start_us shows.
std::uint64_t first_ms_of(std::int64_t start_us) {
    const std::int64_t lead = start_us - kPreviewLeadUs;
    if (lead <= 0) return 0;
    // Rounds up: a start of 33367 us has a lead of 33357 and gives 34, since 33 ms asks for 33010
    // us, still before the frame.
    return static_cast<std::uint64_t>((lead + 999) / 1000);
}

}  // namespace

FrameTimes::FrameTimes(std::vector<std::int64_t> starts_us, std::vector<Span> spans)
    : starts_(std::move(starts_us)), spans_(std::move(spans)) {
    // upper_bound needs sorted starts, and unique drops only neighbouring repeats, so the sort
    // comes first.
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
}

std::optional<FrameTimes::Frame> FrameTimes::frame_at(std::uint64_t ms) const {
    // Keeps the multiplication by 1000 and the added lead below within int64.
    if (ms > static_cast<std::uint64_t>(INT64_MAX / 1000 - 1)) return std::nullopt;
    const std::int64_t shown = static_cast<std::int64_t>(ms) * 1000 + kPreviewLeadUs;
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), shown);
    if (after == starts_.begin()) return std::nullopt;
    const std::int64_t start = *(after - 1);
    // Both the moment and the frame's start lie where no frame is missing.
    const bool known = std::any_of(spans_.begin(), spans_.end(),
                                   [&](const Span& s) { return s.from_us <= start && shown <= s.to_us; });
    if (!known) return std::nullopt;
    return Frame{start, first_ms_of(start)};
}

std::uint64_t FrameTimes::boundary_ms(std::uint64_t ms) const {
    const auto frame = frame_at(ms);
    // With frames at 0 and 33367 us, 50 ms moves back to 34; an unknown frame leaves the time
    // alone.
    return frame ? std::min(frame->first_ms, ms) : ms;
}

std::optional<std::int64_t> FrameTimes::trim_us(std::uint64_t ms) const {
    const auto frame = frame_at(ms);
    if (!frame || frame->first_ms != ms) return std::nullopt;
    return std::max<std::int64_t>(frame->start_us, 0);
}

std::vector<project::Segment> align_kept(const std::vector<project::Segment>& kept, const FrameTimes& frames) {
    std::vector<project::Segment> out;
    for (const auto& s : kept) {
        const project::Segment moved{frames.boundary_ms(s.start_ms), frames.boundary_ms(s.end_ms)};
        if (moved.end_ms > moved.start_ms) out.push_back(moved);
    }
    // A source whose frames outlast every kept stretch keeps its cuts as
    // they were rather than exporting nothing.
    return out.empty() ? kept : out;
}

std::vector<project::Segment> align_muted(const std::vector<project::Segment>& muted, const FrameTimes& frames) {
    std::vector<project::Segment> out;
    for (const auto& r : muted) {
        const project::Segment moved{frames.boundary_ms(r.start_ms), frames.boundary_ms(r.end_ms)};
        if (moved.end_ms <= moved.start_ms) continue;
        // Looking at the last range alone is enough because the input is sorted. With frames at 0,
        // 33367 and 66733 us, 10-40 and 50-80 become 0-34 and 34-67, then one range 0-67.
        if (!out.empty() && moved.start_ms <= out.back().end_ms) {
            out.back().end_ms = std::max(out.back().end_ms, moved.end_ms);
        } else {
            out.push_back(moved);
        }
    }
    return out;
}

}  // namespace cvt::output

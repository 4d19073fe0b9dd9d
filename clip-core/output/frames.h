#pragma once
// Where the source's frames begin, so that an export cuts where the paused
// preview shows the cut. The preview, paused at a playhead of t ms, shows
// the frame whose time span holds t; a trim that starts at t keeps only
// the frames that begin at or after t, one frame later whenever t falls
// inside a frame. Cuts are therefore moved to the start of the frame shown
// at their time, in the export only: the project keeps the time the user
// chose.

#include <cstdint>
#include <optional>
#include <vector>

#include "project/segments.h"

namespace cvt::output {

// The paused preview asks its player for a time this far past the playhead
// (a player takes a request for the very position it holds as done, without
// showing its frame), so a frame that begins within it already shows there.
inline constexpr std::int64_t kPreviewLeadUs = 10;

// Frame start times of the main source, in microseconds as FFmpeg's trim
// sees them (from the start of the file as FFmpeg reads it), known over the
// stretches that were looked at.
class FrameTimes {
public:
    struct Span {
        std::int64_t from_us = 0;
        std::int64_t to_us = 0;  // every frame starting in [from_us, to_us] is known
    };
    struct Frame {
        std::int64_t start_us = 0;
        std::uint64_t first_ms = 0;  // the first whole millisecond that shows it
    };

    FrameTimes() = default;
    // Starts in any order, repeats allowed.
    FrameTimes(std::vector<std::int64_t> starts_us, std::vector<Span> spans);

    bool empty() const { return starts_.empty(); }
    // The frame the preview shows at ms, when ms lies in a known stretch
    // that holds that frame's start too.
    std::optional<Frame> frame_at(std::uint64_t ms) const;
    // ms moved to the first millisecond of the frame shown at it; ms itself
    // where the frames are not known.
    std::uint64_t boundary_ms(std::uint64_t ms) const;
    // The exact start of the frame a cut at ms begins with, for a trim, when
    // ms is that frame's boundary (boundary_ms(ms) == ms); none otherwise.
    std::optional<std::int64_t> trim_us(std::uint64_t ms) const;

private:
    std::vector<std::int64_t> starts_;  // sorted, distinct
    std::vector<Span> spans_;
};

// Each range's ends moved to their frame boundaries; ranges that close up
// are dropped. Kept segments stay valid for the graphs: sorted, apart or
// touching as they were. Muted ranges stay sorted; ranges that come to touch
// are merged.
std::vector<project::Segment> align_kept(const std::vector<project::Segment>& kept, const FrameTimes& frames);
std::vector<project::Segment> align_muted(const std::vector<project::Segment>& muted, const FrameTimes& frames);

}  // namespace cvt::output

#pragma once
// From the montage timeline to the output file's timeline. A project export
// shows only the stretches where some visible track has an item: the rest
// (gaps between items, stretches that only hidden tracks fill) is left out
// and what follows moves up. Everything placed in time after the montage is
// laid out (muted ranges, captions, music, the progress total) goes through
// this one map, so it stays on the picture it belongs to.

#include <cstdint>
#include <vector>

#include "project/model.h"
#include "project/segments.h"

namespace cvt::output {

// A stretch of the montage between two neighbouring item edges, with the
// item each visible track shows there (bottom track first, at most one per
// track: the first of that track covering the stretch's midpoint).
struct Slice {
    std::uint64_t start_ms = 0;  // montage timeline
    std::uint64_t end_ms = 0;
    std::uint64_t output_start_ms = 0;  // where it lands in the file
    std::vector<const project::Item*> items;

    std::uint64_t length_ms() const { return end_ms - start_ms; }
    std::uint64_t output_end_ms() const { return output_start_ms + length_ms(); }
};

// The shown stretches in time order. The items point into `tracks`.
std::vector<Slice> slices_of(const std::vector<project::Track>& tracks);

class OutputTimeline {
public:
    explicit OutputTimeline(const std::vector<project::Track>& tracks);
    explicit OutputTimeline(const std::vector<Slice>& slices);

    // The file's length.
    std::uint64_t duration_ms() const { return duration_ms_; }
    // The shown part of the montage interval [from_ms, to_ms) on the output
    // timeline; pieces that touch there are joined.
    std::vector<project::Segment> map(std::uint64_t from_ms, std::uint64_t to_ms) const;

private:
    std::vector<project::Segment> shown_;  // montage stretches, joined where they touch
    std::vector<std::uint64_t> output_start_;
    std::uint64_t duration_ms_ = 0;
};

}  // namespace cvt::output

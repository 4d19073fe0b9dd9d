/*
 * Finds which stretches of the montage show something and closes the gaps between them.
 * `slices_of` cuts the time at every visible item edge and gives each non-empty slice its place in
 * the file; `OutputTimeline` joins touching slices and uses them to translate montage intervals.
 */
#include "output/timeline.h"

#include <algorithm>

namespace cvt::output {

std::vector<Slice> slices_of(const std::vector<project::Track>& tracks) {
    std::vector<std::uint64_t> bounds;
    for (const auto& t : tracks) {
        if (!t.visible) continue;
        for (const auto& it : t.items) {
            bounds.push_back(it.start_ms);
            bounds.push_back(it.end_ms());
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    std::vector<Slice> slices;
    std::uint64_t out = 0;
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        const std::uint64_t a = bounds[b];
        const std::uint64_t e = bounds[b + 1];
        // Every visible item edge is a bound, so an item covers a slice entirely or not at all,
        // and testing one moment inside is enough.
        const std::uint64_t mid = a + (e - a) / 2;
        Slice s;
        for (const auto& t : tracks) {
            if (!t.visible) continue;
            for (const auto& it : t.items)
                if (it.start_ms <= mid && mid < it.end_ms()) {
                    s.items.push_back(&it);
                    break;
                }
        }
        // A gap does not advance `out`: items at 0–1000 and 3000–4000 land at 0 and 1000.
        if (s.items.empty()) continue;
        s.start_ms = a;
        s.end_ms = e;
        s.output_start_ms = out;
        out += e - a;
        slices.push_back(std::move(s));
    }
    return slices;
}

OutputTimeline::OutputTimeline(const std::vector<project::Track>& tracks) : OutputTimeline(slices_of(tracks)) {}

// Needs slices in time order. Touching slices also touch in the file, so the first one's output
// start serves the whole joined stretch.
OutputTimeline::OutputTimeline(const std::vector<Slice>& slices) {
    for (const auto& s : slices) {
        if (!shown_.empty() && shown_.back().end_ms == s.start_ms) {
            shown_.back().end_ms = s.end_ms;
            continue;
        }
        shown_.push_back(project::Segment{s.start_ms, s.end_ms});
        output_start_.push_back(s.output_start_ms);
    }
    duration_ms_ = slices.empty() ? 0 : slices.back().output_end_ms();
}

std::vector<project::Segment> OutputTimeline::map(std::uint64_t from_ms, std::uint64_t to_ms) const {
    std::vector<project::Segment> out;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const std::uint64_t a = std::max(from_ms, shown_[i].start_ms);
        const std::uint64_t b = std::min(to_ms, shown_[i].end_ms);
        if (b <= a) continue;
        const std::uint64_t p = output_start_[i] + (a - shown_[i].start_ms);
        const std::uint64_t q = p + (b - a);
        // Pieces on both sides of a removed gap meet here: with the items above, 500–3500 gives
        // 500–1000 and 1000–1500, returned as 500–1500.
        if (!out.empty() && out.back().end_ms == p) out.back().end_ms = q;
        else out.push_back(project::Segment{p, q});
    }
    return out;
}

}  // namespace cvt::output

/*
 * Works on half-open millisecond ranges held in sorted lists. A cut first passes through
 * validate_segments, then each kept segment is split around the removed range; word_cut_bounds
 * merely picks that range from the silences and hands it to apply_cut_segments. Words reach the
 * output timeline through map_to_timeline, which adds up the lengths of the kept segments before
 * them. Times are unsigned, so order is tested before a subtraction that could wrap.
 */
#include "project/segments.h"

#include <algorithm>

#include "project/geometry.h"
#include "project/model.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::project {

std::string_view segments_error_text(SegmentsError e) { return e == SegmentsError::Empty ? "Empty" : "Overlapping"; }

std::string cut_selection_refusal(SegmentsError e) {
    return "Selección temporal inválida: " + std::string(segments_error_text(e));
}

std::string export_selection_refusal(SegmentsError e) {
    return "La selección temporal no es válida: " + std::string(segments_error_text(e));
}

tl::expected<std::vector<Segment>, SegmentsError> validate_segments(std::vector<Segment> segments) {
    // The order test comes first because the unsigned difference of a reversed segment would wrap
    // and pass as very long.
    std::erase_if(segments,
                  [](const Segment& s) { return s.end_ms < s.start_ms || s.end_ms - s.start_ms < MIN_SEGMENT_MS; });
    if (segments.empty()) return tl::unexpected(SegmentsError::Empty);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
    // Comparing neighbours is enough: the list is sorted by start and no segment left is empty, so
    // without a neighbour overlap the ends rise too.
    for (std::size_t i = 1; i < segments.size(); ++i)
        if (segments[i].start_ms < segments[i - 1].end_ms) return tl::unexpected(SegmentsError::Overlapping);
    return segments;
}

// With kept [1000, 3000) and [5000, 8000), the interval [2000, 6000) gives [1000, 2000) and then
// [2000, 3000), which join into [1000, 3000).
std::vector<Segment> map_to_timeline(const std::vector<Segment>& kept, std::uint64_t a, std::uint64_t b) {
    std::vector<Segment> out;
    if (b <= a) return out;
    std::uint64_t offset = 0;
    for (const auto& s : kept) {
        const std::uint64_t lo = std::max(a, s.start_ms);
        const std::uint64_t hi = std::min(b, s.end_ms);
        if (lo < hi) {
            Segment piece{lo - s.start_ms + offset, hi - s.start_ms + offset};
            if (!out.empty() && out.back().end_ms == piece.start_ms) out.back().end_ms = piece.end_ms;
            else out.push_back(piece);
        }
        // Runs for segments outside the interval as well, since they still take up output time; a
        // reversed one adds nothing.
        if (s.end_ms > s.start_ms) offset += s.end_ms - s.start_ms;
    }
    return out;
}

namespace {

using text::next_char;

// Text of length zero counts as blank. The loop relies on next_char moving i forward.
bool blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (!text::is_unicode_space(next_char(s, i))) return false;
    return true;
}

}  // namespace

std::vector<TranscriptWord> words_through(const std::vector<TranscriptWord>& words, const TimelineMap& map) {
    std::vector<TranscriptWord> out;
    for (const auto& w : words) {
        if (blank(w.text)) continue;
        for (const auto& piece : map(w.start_ms, w.end_ms))
            if (piece.end_ms > piece.start_ms) out.push_back(TranscriptWord{w.text, piece.start_ms, piece.end_ms});
    }
    return out;
}

std::vector<TranscriptWord> cues_on_timeline(const std::vector<TranscriptWord>& words,
                                             const std::vector<Segment>& kept) {
    return words_through(words, [&](std::uint64_t from, std::uint64_t to) { return map_to_timeline(kept, from, to); });
}

void add_range(std::vector<Segment>& ranges, std::uint64_t start_ms, std::uint64_t end_ms) {
    if (end_ms <= start_ms) return;
    ranges.push_back(Segment{start_ms, end_ms});
    // Empty ranges already in the list go too, but not when the new range is itself empty, because
    // of the early return.
    std::erase_if(ranges, [](const Segment& r) { return r.end_ms <= r.start_ms; });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
    std::vector<Segment> merged;
    for (const auto& r : ranges) {
        // The max matters when a range lies inside the previous one. Adding [100, 350) to [0, 100)
        // and [300, 400) leaves [0, 400).
        if (!merged.empty() && r.start_ms <= merged.back().end_ms)
            merged.back().end_ms = std::max(merged.back().end_ms, r.end_ms);
        else merged.push_back(r);
    }
    ranges = std::move(merged);
}

tl::expected<CutResult, std::string> apply_cut_segments(std::vector<Segment> segments, std::uint64_t a,
                                                        std::uint64_t b) {
    auto checked = validate_segments(std::move(segments));
    if (!checked) return tl::unexpected(cut_selection_refusal(checked.error()));
    CutResult result;
    // An empty cut still returns the validated list, sorted and without its short segments, which
    // are not counted as discarded.
    if (b <= a) {
        result.segments = std::move(*checked);
        return result;
    }
    for (const auto& s : *checked) {
        std::vector<Segment> pieces;
        // A cut inside a segment leaves a piece on each side. Cutting [300, 4000) from [0, 10000)
        // drops [0, 300), counted as 1 piece and 300 ms, and keeps [4000, 10000).
        if (s.end_ms > a && s.start_ms < b) {
            if (s.start_ms < a) pieces.push_back({s.start_ms, a});
            if (s.end_ms > b) pieces.push_back({b, s.end_ms});
        } else {
            pieces.push_back(s);
        }
        for (const auto& p : pieces) {
            const std::uint64_t len = p.end_ms - p.start_ms;
            if (len < MIN_SEGMENT_MS) {
                ++result.discarded;
                result.discarded_ms += len;
            } else {
                result.segments.push_back(p);
            }
        }
    }
    if (result.segments.empty()) return tl::unexpected(std::string(kCutRemovesAllText));
    return result;
}

namespace {
// Adds half the length to the start, which avoids the overflow that start + end could have. A
// reversed silence gives its start.
std::uint64_t midpoint(const SilenceDto& s) {
    return s.end_ms < s.start_ms ? s.start_ms : s.start_ms + (s.end_ms - s.start_ms) / 2;
}
}  // namespace

tl::expected<WordCutResult, std::string> word_cut_bounds(std::vector<Segment> segments, std::uint64_t ws,
                                                         std::uint64_t we, const std::vector<SilenceDto>& silences,
                                                         std::uint64_t source_duration_ms) {
    const SilenceDto* before = nullptr;
    const std::uint64_t reach_back = ws < 150 ? 0 : ws - 150;
    // Of the silences that end no more than 150 ms before the word and start no later than it, the
    // latest start wins; on a tie, the later entry.
    for (const auto& s : silences)
        if (s.end_ms >= reach_back && s.start_ms <= ws && (!before || s.start_ms >= before->start_ms)) before = &s;
    // For a word at 1000, silence [700, 960) moves the cut to 830, and no silence gives 940. The
    // min keeps the whole word in the cut when a silence runs far into it.
    const std::uint64_t cut_start = before ? std::min(ws, midpoint(*before)) : (ws < 60 ? 0 : ws - 60);

    const SilenceDto* after = nullptr;
    const std::uint64_t reach_on = sat_add(we, 150);
    // Mirror of the search above: the earliest start wins, and on a tie the first entry stays.
    for (const auto& s : silences)
        if (s.start_ms <= reach_on && s.end_ms >= we && (!after || s.start_ms < after->start_ms)) after = &s;
    std::uint64_t cut_end = after ? std::max(we, midpoint(*after)) : sat_add(we, 60);
    // Limits the cut to the source length, but not below we, so a word ending past that length is
    // still covered in full.
    cut_end = std::min(cut_end, std::max(source_duration_ms, we));

    auto cut = apply_cut_segments(std::move(segments), cut_start, cut_end);
    if (!cut) return tl::unexpected(std::move(cut.error()));
    return WordCutResult{std::move(cut->segments), cut_start, cut_end};
}

// Collects time 0 and both edges of the items on every track, leaving out the item named by
// except_id; null leaves out none. The sort has to precede unique, which drops neighbouring
// duplicates only.
std::vector<std::uint64_t> Project::magnets(const std::string* except_id) const {
    std::vector<std::uint64_t> points{0};
    for (const auto& t : tracks) {
        for (const auto& i : t.items) {
            if (except_id && i.id == *except_id) continue;
            points.push_back(i.start_ms);
            points.push_back(i.end_ms());
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace cvt::project

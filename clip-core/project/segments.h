#pragma once
// Kept segments of the source video and the output timeline they make:
// the check every export and cut runs first, the mapping of source time onto
// the output, muted ranges, cuts of a range and cuts around one word.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.h"
#include "project/segment_dto.h"

namespace cvt::project {

using Segment = SegmentDto;

// The shortest kept segment, and the shortest piece a cut may leave.
inline constexpr std::uint64_t MIN_SEGMENT_MS = 500;

enum class SegmentsError { Empty, Overlapping };
// "Empty" or "Overlapping"; callers put it behind a sentence of their own.
std::string_view segments_error_text(SegmentsError e);
// The refusal of a selection that a cut or a batch cannot use.
std::string cut_selection_refusal(SegmentsError e);
// The refusal of a selection that an export cannot use.
std::string export_selection_refusal(SegmentsError e);
// A cut that would leave nothing of the clip.
inline constexpr std::string_view kCutRemovesAllText = "Ese corte eliminaría el clip entero";

// One recognised word, times in milliseconds (source or output timeline).
struct TranscriptWord {
    std::string text;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const TranscriptWord&) const = default;
};

// Drops segments under MIN_SEGMENT_MS (an end before the start counts as
// shorter), sorts the rest by start (stable) and refuses overlaps; touching
// segments are valid.
tl::expected<std::vector<Segment>, SegmentsError> validate_segments(std::vector<Segment> segments);

// The kept part of the source interval [from_ms, to_ms) on the output
// timeline. Pieces that touch there are joined, so a valid kept list gives
// nothing or exactly one piece.
std::vector<Segment> map_to_timeline(const std::vector<Segment>& kept, std::uint64_t from_ms, std::uint64_t to_ms);

// Where a range of one timeline lies on a later one (none, one or more
// pieces): the kept segments onto the montage, the montage onto the file.
using TimelineMap = std::function<std::vector<Segment>(std::uint64_t from_ms, std::uint64_t to_ms)>;

// Every word placed through the map, in input order, one copy per piece;
// words without a piece or blank (Unicode white space) yield nothing.
std::vector<TranscriptWord> words_through(const std::vector<TranscriptWord>& words, const TimelineMap& map);

// words_through the kept segments' map_to_timeline.
std::vector<TranscriptWord> cues_on_timeline(const std::vector<TranscriptWord>& words,
                                             const std::vector<Segment>& kept);

// Adds [start_ms, end_ms) to the muted ranges, kept sorted and merged
// (touching ranges merge). An empty range leaves the list exactly as it was.
void add_range(std::vector<Segment>& ranges, std::uint64_t start_ms, std::uint64_t end_ms);

struct CutResult {
    std::vector<Segment> segments;
    std::uint64_t discarded = 0;     // pieces under MIN_SEGMENT_MS dropped by the cut
    std::uint64_t discarded_ms = 0;  // their summed length
};

struct WordCutResult {
    std::vector<Segment> segments;
    std::uint64_t cut_start_ms = 0;
    std::uint64_t cut_end_ms = 0;
};

// Removes [cut_start_ms, cut_end_ms) from the kept segments. Errors:
// cut_selection_refusal, kCutRemovesAllText.
tl::expected<CutResult, std::string> apply_cut_segments(std::vector<Segment> segments, std::uint64_t cut_start_ms,
                                                        std::uint64_t cut_end_ms);

// Cuts one word out, reaching from its edges to the middle of a nearby
// silence on each side (or 60 ms beyond the edge without one), never past the
// source's end except to cover the word itself.
tl::expected<WordCutResult, std::string> word_cut_bounds(std::vector<Segment> segments, std::uint64_t word_start_ms,
                                                         std::uint64_t word_end_ms,
                                                         const std::vector<SilenceDto>& silences,
                                                         std::uint64_t source_duration_ms);

}  // namespace cvt::project

namespace cvt::json {

template <>
struct Record<project::CutResult> {
    static constexpr std::string_view name = "CutResult";
    static const auto& fields() {
        using R = project::CutResult;
        static const auto f = std::make_tuple(field("segments", &R::segments), field("discarded", &R::discarded),
                                              field("discarded_ms", &R::discarded_ms));
        return f;
    }
};

template <>
struct Record<project::WordCutResult> {
    static constexpr std::string_view name = "WordCutResult";
    static const auto& fields() {
        using R = project::WordCutResult;
        static const auto f = std::make_tuple(field("segments", &R::segments), field("cut_start_ms", &R::cut_start_ms),
                                              field("cut_end_ms", &R::cut_end_ms));
        return f;
    }
};

}  // namespace cvt::json

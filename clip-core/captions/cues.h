#pragma once
// Which transcript words stand together on screen, and for how long. The
// caption preview and the export's caption writer both group with this, so
// what the user previews is what gets burned in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/style_dto.h"
#include "json/read.h"
#include "project/segments.h"

namespace cvt::captions {

using project::TranscriptWord;

// One word as the caption preview receives it, in source milliseconds.
struct CaptionWordDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool operator==(const CaptionWordDto&) const = default;
};

// The rhythm after clamping.
struct CaptionOptions {
    std::size_t max_words = 4;
    std::size_t max_chars = 28;  // one space between words counted
    std::uint64_t gap_break_ms = 350;
    std::uint64_t max_duration_ms = 2500;
    std::uint64_t min_duration_ms = 700;
    bool operator==(const CaptionOptions&) const = default;
};

struct CaptionCue {
    std::vector<TranscriptWord> words;  // texts trimmed
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const CaptionCue&) const = default;
};

// The user's rhythm brought into range; none gives the default rhythm.
CaptionOptions clamp_caption_options(const std::optional<CaptionGroupingDto>& grouping);

// Cues in input order (the words are not sorted). Skips reversed, blank and
// sound-tag words ("[risas]", "(aplausos)"). Never fails.
std::vector<CaptionCue> group_words(const std::vector<TranscriptWord>& words, const CaptionOptions& options);

// The caption_cues answer: cues with keys end_ms, start_ms, words; words with
// end_ms, start_ms, text.
std::string cues_json(const std::vector<CaptionCue>& cues);

}  // namespace cvt::captions

namespace cvt::json {

template <>
struct Record<captions::CaptionWordDto> {
    static constexpr std::string_view name = "CaptionWordDto";
    static const auto& fields() {
        using R = captions::CaptionWordDto;
        static const auto f =
            std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms), field("text", &R::text));
        return f;
    }
};

}  // namespace cvt::json

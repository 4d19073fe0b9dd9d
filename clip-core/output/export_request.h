/*
 * Declares both export requests as plain values and gives each a Record table that ties a JSON key
 * to a member. The structs hold the data and its initial values; the tables alone decide which
 * members have a key and what it is called. A new member therefore needs a declaration and a table
 * entry, and renaming a member leaves its key as it was.
 */
#pragma once
// The two export requests as the front end sends them: one source video laid
// out as layers (export_clip), or a whole multitrack project with its images
// and music (export_project).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "captions/style_dto.h"
#include "json/read.h"
#include "output/audio_dto.h"
#include "output/layers.h"
#include "project/dto.h"
#include "project/segment_dto.h"

namespace cvt::output {

// One transcript word to burn in, in source milliseconds.
struct TranscriptionWordDto {
    // Two independent numbers: the type itself does not enforce that the end follows the start.
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool operator==(const TranscriptionWordDto&) const = default;
};

struct ExportRequest {
    std::string source_path;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    // Shares its element type with mute_ranges, so swapping the two in an assignment or in the
    // table below still compiles.
    std::vector<project::SegmentDto> segments;
    std::vector<project::SegmentDto> mute_ranges;
    std::vector<LayerDto> layers;
    std::vector<AudioTrackDto> audio_tracks;
    bool normalize = false;
    bool blurred_background = false;
    std::uint32_t fps = 30;
    std::uint8_t quality = 23;
    std::vector<TranscriptionWordDto> caption_words;
    std::optional<captions::CaptionGroupingDto> caption_grouping;
    // Separate from caption_words: a request can carry words while this is false, so a filled list
    // alone does not mean that captions are on.
    bool captions_enabled = false;
    std::optional<captions::CaptionStyleDto> caption_style;
};

// Unlike ExportRequest it has no source size and no layer list of its own; it holds a whole
// ProjectDto, with the kept segments and muted ranges beside it rather than read from it here.
struct ProjectExportRequest {
    std::string source_path;
    std::vector<std::string> image_sources;
    project::ProjectDto project;
    std::vector<project::SegmentDto> segments;
    std::vector<project::SegmentDto> mute_ranges;
    std::vector<AudioTrackDto> audio_tracks;
    bool normalize = false;
    std::uint32_t fps = 30;
    std::uint8_t quality = 23;
    std::vector<TranscriptionWordDto> caption_words;
    std::optional<captions::CaptionGroupingDto> caption_grouping;
    bool captions_enabled = false;
    // No value and an empty string are different states, so test for presence before reading the
    // text.
    std::optional<std::string> output_size;
    bool blurred_background = false;
    // One optional piece of music for the whole export, with its gain and ducking inside, so these
    // settings cannot be present without a music entry.
    std::optional<MusicDto> music;
    std::optional<captions::CaptionStyleDto> caption_style;
};

}  // namespace cvt::output

namespace cvt::json {

// The specialization has to be seen before any code that would instantiate Record for this type,
// which is why it stands in the same header as the struct.
template <>
struct Record<output::TranscriptionWordDto> {
    static constexpr std::string_view name = "TranscriptionWordDto";
    static const auto& fields() {
        using R = output::TranscriptionWordDto;
        // Built on the first call and kept for the life of the program, so the returned reference
        // stays valid.
        static const auto f =
            std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms), field("text", &R::text));
        return f;
    }
};

template <>
struct Record<output::ExportRequest> {
    static constexpr std::string_view name = "ExportRequest";
    static const auto& fields() {
        using R = output::ExportRequest;
        // The entries marked dflt differ from those in the project table: blurred_background has
        // the mark there but not here, so the two lists cannot be shared as they stand. fps and
        // quality have initial values in the struct, yet their entries carry no mark.
        static const auto f = std::make_tuple(
            field("source_path", &R::source_path), field("source_width", &R::source_width),
            field("source_height", &R::source_height), field("segments", &R::segments),
            field("mute_ranges", &R::mute_ranges, dflt), field("layers", &R::layers),
            field("audio_tracks", &R::audio_tracks), field("normalize", &R::normalize),
            field("blurred_background", &R::blurred_background), field("fps", &R::fps), field("quality", &R::quality),
            field("caption_words", &R::caption_words, dflt), field("caption_grouping", &R::caption_grouping),
            field("captions_enabled", &R::captions_enabled, dflt), field("caption_style", &R::caption_style));
        return f;
    }
};

template <>
struct Record<output::ProjectExportRequest> {
    static constexpr std::string_view name = "ProjectExportRequest";
    static const auto& fields() {
        using R = output::ProjectExportRequest;
        static const auto f = std::make_tuple(
            field("source_path", &R::source_path), field("image_sources", &R::image_sources, dflt),
            field("project", &R::project), field("segments", &R::segments), field("mute_ranges", &R::mute_ranges, dflt),
            field("audio_tracks", &R::audio_tracks), field("normalize", &R::normalize), field("fps", &R::fps),
            field("quality", &R::quality), field("caption_words", &R::caption_words, dflt),
            field("caption_grouping", &R::caption_grouping), field("captions_enabled", &R::captions_enabled, dflt),
            field("output_size", &R::output_size), field("blurred_background", &R::blurred_background, dflt),
            field("music", &R::music), field("caption_style", &R::caption_style));
        return f;
    }
};

}  // namespace cvt::json

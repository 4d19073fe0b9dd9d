#pragma once
// The project document (".cvtclip"): the saved form of one clip's edit.
// It holds paths to media, never media. One record, `ProjectFile`, with its
// 19 keys in a fixed order; the writer always writes all of them, the reader
// needs only version, source_path, project and segments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "assistant/message_dto.h"
#include "captions/style_dto.h"
#include "json/read.h"
#include "json/value.h"
#include "output/audio_dto.h"
#include "project/dto.h"
#include "project/segment_dto.h"
#include "vod/metadata.h"

namespace cvt::projectfile {

// The version every document this build writes carries; a document above it
// is refused on opening.
inline constexpr std::uint32_t kCurrentVersion = 1;

// A transcript word as the document keeps it, in source milliseconds, with
// the text as the user corrected it. `removed` hides the word from the
// captions; the video is not cut.
struct SavedWordDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool removed = false;
    bool operator==(const SavedWordDto&) const = default;
};

struct ProjectFile {
    std::uint32_t version = kCurrentVersion;
    std::string source_path;
    std::vector<std::string> image_sources;
    project::ProjectDto project;
    std::vector<project::SegmentDto> segments;
    std::vector<project::SegmentDto> mute_ranges;
    std::vector<output::AudioTrackDto> audio_tracks;
    bool normalize = false;
    std::uint32_t fps = 30;
    std::vector<SavedWordDto> transcription_words;
    std::vector<project::SilenceDto> silences;
    bool captions_enabled = false;
    bool blurred_background = false;
    std::optional<output::MusicDto> music;
    std::vector<assistant::MessageDto> conversation;
    std::optional<vod::VodMetadata> vod_metadata;
    std::optional<captions::CaptionGroupingDto> caption_grouping;
    std::optional<std::string> output_size;
    std::optional<captions::CaptionStyleDto> caption_style;
};

// A document's whole text: one JSON object with only JSON white space around
// it. A fault is the reader's description ending in " at line L column C".
tl::expected<ProjectFile, std::string> read_project_file(std::string_view text);
// A value the command channel has parsed already: the same rules, no place.
tl::expected<ProjectFile, std::string> read_project_file(const json::Value& value);

// The document's bytes: pretty, two-space indent, every key present, "{"
// first and "}" last with no line break after it. Writing cannot fail: a
// float that is not finite is written as null (which the reader refuses).
std::string write_project_file(const ProjectFile& file);

// The refusal of a document written by a newer version, or nothing when
// this version may open it.
std::optional<std::string> version_refusal(const ProjectFile& file);

// What opening accepts, and so what a save may write: a save that wrote
// more would leave the user a document the editor then refuses.
//
// The file's size: a ten-hour broadcast's transcript, pretty-printed, is a
// few tens of MiB.
inline constexpr std::uint64_t kMaxProjectBytes = 64u << 20;
// The elements (array items and object members, at any depth): a ten-hour
// broadcast's transcript is some 120,000 words of five elements each. Each
// element costs a node of the tree the reader builds and what the opening
// does with it, whatever the few bytes of its text, so the count bounds the
// memory of an opening where the size alone would not.
inline constexpr std::size_t kMaxElements = 1'000'000;
// An image path costs more again: it is granted and looked for. The editor
// writes one per picture of the clip.
inline constexpr std::size_t kMaxImageSources = 1'000;

inline constexpr std::string_view kTooManyElementsText =
    "El proyecto tiene más elementos de los que el editor puede abrir.";
inline constexpr std::string_view kTooManyElementsToSaveText =
    "El proyecto tiene más elementos de los que el editor puede abrir, así que no se ha guardado.";

// kTooManyElementsText for a document's text with more than kMaxElements,
// or more than kMaxImageSources image paths, counted on the text itself,
// before anything is built; else nothing.
std::optional<std::string> element_refusal(std::string_view text);

// The refusal of a save whose written document opening would refuse (by
// its size or its elements), or nothing; `bytes` is the document as it
// would be written.
std::optional<std::string> save_refusal(std::string_view bytes);

// Where a save writes before it renames: beside the target, its extension
// (after the last dot of the last component, a leading dot not counting)
// replaced by "cvtclip.part", or ".cvtclip.part" appended when it has none.
// Nothing when the target names no file: empty, "/", or ending in "." or "..".
std::optional<std::string> part_path(std::string_view target);

}  // namespace cvt::projectfile

namespace cvt::json {

template <>
struct Record<projectfile::SavedWordDto> {
    static constexpr std::string_view name = "SavedWordDto";
    static const auto& fields() {
        using R = projectfile::SavedWordDto;
        static const auto f = std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms),
                                              field("text", &R::text), field("removed", &R::removed, dflt));
        return f;
    }
};

template <>
struct Record<projectfile::ProjectFile> {
    static constexpr std::string_view name = "ProjectFile";
    static const auto& fields() {
        using R = projectfile::ProjectFile;
        static const auto f = std::make_tuple(
            field("version", &R::version), field("source_path", &R::source_path),
            field("image_sources", &R::image_sources, dflt), field("project", &R::project),
            field("segments", &R::segments), field("mute_ranges", &R::mute_ranges, dflt),
            field("audio_tracks", &R::audio_tracks, dflt), field("normalize", &R::normalize, dflt),
            field("fps", &R::fps, [] { return 30u; }), field("transcription_words", &R::transcription_words, dflt),
            field("silences", &R::silences, dflt), field("captions_enabled", &R::captions_enabled, dflt),
            field("blurred_background", &R::blurred_background, dflt), field("music", &R::music),
            field("conversation", &R::conversation, dflt), field("vod_metadata", &R::vod_metadata),
            field("caption_grouping", &R::caption_grouping), field("output_size", &R::output_size),
            field("caption_style", &R::caption_style));
        return f;
    }
};

}  // namespace cvt::json

/*
 * Turns the transcript words and kept segments into a caption document and writes it to a
 * temporary file whose ownership passes to the caller.
 */
#include "media/captions_file.h"

namespace cvt::app::media {

tl::expected<std::optional<TempFile>, std::string> write_captions_file(
    bool captions_enabled, const std::vector<project::TranscriptWord>& words, const std::vector<project::Segment>& kept,
    const std::optional<captions::CaptionGroupingDto>& grouping, const std::optional<captions::CaptionStyleDto>& style,
    const project::TimelineMap& to_file) {
    if (!captions_enabled) return std::optional<TempFile>{};
    auto doc = captions::export_captions_document(words, kept, grouping, style, to_file);
    // No document is a success holding nothing, so callers must check the inner optional as well
    // as the error.
    if (!doc) return std::optional<TempFile>{};
    auto file = write_temp_file("captions", ".ass", *doc);
    if (!file) return tl::unexpected(file.error());
    return std::optional<TempFile>(std::move(*file));
}

}  // namespace cvt::app::media

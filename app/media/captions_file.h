#pragma once
// The caption document of one export, in a temporary file for FFmpeg's
// subtitles filter.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "captions/ass.h"
#include "media/tools.h"

namespace cvt::app::media {

// None when captions are off or no cue results (nothing is written). Else
// the file (stem "captions", suffix ".ass"), deleted when the guard goes.
// to_file: where the kept timeline lies in the file, when not end to end
// (export_captions_document). Error: kTempFileNotMadeText and the reason.
tl::expected<std::optional<TempFile>, std::string> write_captions_file(
    bool captions_enabled, const std::vector<project::TranscriptWord>& words, const std::vector<project::Segment>& kept,
    const std::optional<captions::CaptionGroupingDto>& grouping, const std::optional<captions::CaptionStyleDto>& style,
    const project::TimelineMap& to_file = {});

}  // namespace cvt::app::media

#pragma once
// The burned-in caption document: Advanced SubStation Alpha (v4.00+) text
// that FFmpeg's subtitles filter draws. Each word gets its own event showing
// the whole cue with that word in the highlight colour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/cues.h"
#include "captions/style_dto.h"

namespace cvt::captions {

using CaptionStyle = CaptionStyleDto;

// The font of every style that does not name one.
std::string_view default_caption_font();
// The style of a request that carries none, and the caption_style_default answer.
CaptionStyle default_caption_style();
// The style as a JSON object, keys in declaration order.
std::string write_caption_style(const CaptionStyle& style);

// H:MM:SS.CC, hundredths truncated: 3723456 -> 1:02:03.45.
std::string ass_time(std::uint64_t ms);
// 0xRRGGBB -> &H00BBGGRR (opaque), upper-case hex; the top byte is ignored.
std::string ass_colour(std::uint32_t rgb);

// The whole document, one line feed after every line. The canvas is always
// 1080x1920; libass scales it to the video.
std::string build_caption_ass(const std::vector<CaptionCue>& cues, const CaptionStyle& style);

}  // namespace cvt::captions

namespace cvt::captions {

// The document of an export's captions: the words (source milliseconds)
// carried onto the output timeline of the kept segments, then through
// to_file when given (a project export leaves the gaps between items out of
// the file), grouped under the clamped rhythm and drawn in the style (the
// default one when none). None when no cue results: the export then burns
// nothing.
std::optional<std::string> export_captions_document(const std::vector<TranscriptWord>& words,
                                                    const std::vector<project::Segment>& kept,
                                                    const std::optional<CaptionGroupingDto>& grouping,
                                                    const std::optional<CaptionStyle>& style,
                                                    const project::TimelineMap& to_file = {});

}  // namespace cvt::captions

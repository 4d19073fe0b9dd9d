#pragma once
// The titles of a project export as FFmpeg's drawtext reads them: each text
// in a file of its own, and the width of each (font, size, text) measured
// by FFmpeg itself, so that one wider than its box can be squeezed into it.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "ffmpeg/project_graph.h"
#include "media/tools.h"
#include "output/plan.h"

namespace cvt::app::media {

// Keep it until FFmpeg has ended: the guards delete the text files.
struct ExportTitles {
    std::vector<TempFile> guards;
    ffmpeg::TitleFiles files;
    ffmpeg::TitleWidths widths;
};

// Error: kTempFileNotMadeText and the reason. A measurement that FFmpeg
// cannot make (a font it cannot read) leaves the widths out; the export's
// own run then says what is wrong.
tl::expected<ExportTitles, std::string> export_titles(const std::string& ffmpeg, const output::OutputPlan& plan);

}  // namespace cvt::app::media

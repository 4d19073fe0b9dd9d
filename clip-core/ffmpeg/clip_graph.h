#pragma once
// The FFmpeg command of a single-clip export: the source cut to its kept
// segments, each composed from the layers on the canvas, sound mixed from
// the unmuted streams, then joined, captioned, normalised and muted.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "output/plan.h"

namespace cvt::ffmpeg {

struct ClipGraphError {
    // The only kind: InvalidComposition, holding the layout error's text.
    std::string layout_error;
    // InvalidComposition("...") with the layout text quoted and escaped.
    std::string text() const;
};

tl::expected<std::vector<std::string>, ClipGraphError> build_clip_graph(const output::ExportPlan& plan);

}  // namespace cvt::ffmpeg

#pragma once
// The whole work of one export, on a blocking worker: the save dialog, the
// encoder, the plan, the captions, the graph, FFmpeg with progress, and one
// more run on the CPU when a GPU encoder fails.

#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "output/export_request.h"

namespace cvt::app::media {

// The written file's path, or the user's sentence. The file is encoded under
// a name of its own beside the chosen one and takes the chosen name only
// when FFmpeg succeeded: a failed or cancelled export leaves whatever file
// was there untouched and nothing half-written behind.
tl::expected<std::string, std::string> export_clip_body(app::App& app, const output::ExportRequest& request);
tl::expected<std::string, std::string> export_project_body(app::App& app, const output::ProjectExportRequest& request);

}  // namespace cvt::app::media

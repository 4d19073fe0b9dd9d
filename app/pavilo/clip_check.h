#pragma once
// The service's acceptance rules applied to an exported file on disk.

#include <string>

#include <tl/expected.hpp>

#include "pavilo/precheck.h"

namespace cvt::app::pavilo {

// Reads the file's size and one ffprobe run, then answers the verdict. Fails
// only when the clip cannot be measured (unreadable size, no ffprobe, a
// failed probe) and its name and size pass; every broken rule is a verdict,
// not a failure.
tl::expected<cvt::pavilo::PrecheckResult, std::string> precheck_pavilo_clip(const std::string& path);

// The path's final component with invalid UTF-8 replaced; "clip.mp4" when
// the path has none.
std::string clip_file_name(const std::string& path);

}  // namespace cvt::app::pavilo

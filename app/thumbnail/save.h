#pragma once
// Saving a thumbnail the page drew: the image is checked before any dialog
// opens, then the user picks the place and the page's JPEG is written there
// as it came.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "media/user_files.h"

namespace cvt::app::thumbnail {

// The saved path, none when the save dialog was dismissed, or the user's
// error text. The thumbnail never takes the place of a file the project is
// made of.
tl::expected<std::optional<std::string>, std::string> save(App& app, const std::string& data_base64,
                                                           const std::string& target_id,
                                                           const media::ProjectMedia& project_media = {});

}  // namespace cvt::app::thumbnail

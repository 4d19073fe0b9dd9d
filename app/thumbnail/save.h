#pragma once
// Saving a thumbnail the page drew: the image is checked before any dialog
// opens, then the user picks the place and the page's JPEG is written there
// as it came.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::thumbnail {

// The saved path, none when the save dialog was dismissed, or the user's
// error text.
tl::expected<std::optional<std::string>, std::string> save(App& app, const std::string& data_base64,
                                                           const std::string& target_id);

}  // namespace cvt::app::thumbnail

#pragma once
// Brings one clip of the service into the clips folder of the data folder.

#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "twitch/clip.h"

namespace cvt::app::twitch {

// `url`: a clip link in any form the service's pages produce, or a bare
// slug. Reports "twitch://progress" at four fixed points. The file appears
// under its name only once complete: an earlier copy stays whole until then,
// and a failed transfer leaves nothing of its own behind.
tl::expected<cvt::twitch::TwitchClipFile, std::string> download_twitch_clip(const App& app, const std::string& url);

}  // namespace cvt::app::twitch

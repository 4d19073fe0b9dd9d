#pragma once
// The connected channel's last past broadcasts, from the Helix API.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "twitch/streams.h"

namespace cvt::app::twitch {

// One request for the channel's archived broadcasts (at most 20, no second
// page). The error is the user's sentence.
tl::expected<std::vector<cvt::twitch::StreamInfo>, std::string> fetch_recent_streams(const App& app);

}  // namespace cvt::app::twitch

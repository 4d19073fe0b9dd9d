#pragma once
// The streamer's markers of one past broadcast, from the Helix API.

#include <string>
#include <vector>

#include "twitch/markers.h"
#include "twitch/session.h"

namespace cvt::app::twitch {

// Never fails: without a session, without the markers scope or on any error
// of the request the broadcast has no markers.
std::vector<cvt::twitch::StreamMarker> fetch_stream_markers(const cvt::twitch::TwitchCredentials& session,
                                                            const std::string& video_id);

}  // namespace cvt::app::twitch

/*
 * Fetches the markers of one broadcast with the caller's session. Any failed request becomes an
 * empty list, so markers can enrich a result but never block it.
 */
#include "twitch/stream_markers.h"

#include "twitch/helix.h"

namespace cvt::app::twitch {

std::vector<cvt::twitch::StreamMarker> fetch_stream_markers(const cvt::twitch::TwitchCredentials& session,
                                                            const std::string& video_id) {
    auto reply = helix_get(helix_url("streams/markers?video_id=" + video_id), session);
    if (!reply) return {};
    return cvt::twitch::read_stream_markers(*reply);
}

}  // namespace cvt::app::twitch

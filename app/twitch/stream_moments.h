#pragma once
// The moments of one past broadcast of the connected channel: its viewers'
// clips and the streamer's markers, ranked.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "highlight/stream_moments.h"

namespace cvt::app::twitch {

// At most two pages of clips and one markers request. Refuses without a
// session, when a clips request fails, and when there is nothing to propose.
tl::expected<std::vector<highlight::StreamMoment>, std::string> fetch_stream_moments(const App& app,
                                                                                     const std::string& stream_id,
                                                                                     const std::string& started_at,
                                                                                     std::uint64_t duration_ms);

}  // namespace cvt::app::twitch

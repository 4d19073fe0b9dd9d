#pragma once
// The stall bound of a yt-dlp run (a platform::StallBound): no line on either
// of its outputs and no change in the size of the files it writes.
// yt-dlp gives up on a silent server by itself (its socket timeout and
// retries, each retry told on its error output); this ends a yt-dlp that
// hangs without a word.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace cvt::app::vod {

// The stall bound of a yt-dlp run; CORVANTA_HTTP_TIMEOUT_SCALE shortens it as
// it shortens the stall of every other download.
std::chrono::steady_clock::duration yt_dlp_stall_bound();
// That bound in whole seconds, as the user reads it.
long yt_dlp_stall_seconds();

// The bytes of the regular files in `folder` whose names start with `prefix`,
// leaving out yt-dlp's ".json" notes about the broadcast.
std::uint64_t bytes_written(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace cvt::app::vod

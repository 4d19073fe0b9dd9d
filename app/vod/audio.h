#pragma once
// Only the sound of a past broadcast, fetched with yt-dlp into the `vods`
// folder for the loud-moment search when no whole recording is on disk. It
// runs beside a broadcast download, never in its slot, and ends with the
// broadcast download's cancel or when yt-dlp stalls; it keeps no state and
// tries once.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::vod {

inline constexpr std::string_view kNoAudioDownloaderText = "Esta instalación no incluye el descargador de VOD.";

// The audio file's path, fetched now or by an earlier call; else the user's
// sentence. The id and the address must have passed check_audio_request.
// Reports on "vod://progress" while yt-dlp runs, never at 100.
tl::expected<std::string, std::string> fetch_vod_audio(App& app, const std::string& video_id, const std::string& url,
                                                       std::uint64_t order = 0);

}  // namespace cvt::app::vod

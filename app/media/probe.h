#pragma once
// What a media file holds, asked of ffprobe.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ffmpeg/media_info.h"

namespace cvt::app::media {

using ffmpeg::MediaInfo;
using ffmpeg::ProbedAudioTrack;

// The MediaInfo of a local file; none when ffprobe cannot be located (nothing
// else is checked then); else the user's sentence ("El archivo no existe: {}",
// "ffprobe no pudo leer el archivo", no video, over 24 h, …). Blocks until
// ffprobe ends.
tl::expected<std::optional<MediaInfo>, std::string> probe_media(const std::string& path);

}  // namespace cvt::app::media

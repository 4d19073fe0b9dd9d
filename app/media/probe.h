#pragma once
// What a media file holds, asked of ffprobe.

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ffmpeg/media_info.h"
#include "platform/child_ref.h"

namespace cvt::app::media {

using ffmpeg::MediaInfo;
using ffmpeg::ProbedAudioTrack;

// The MediaInfo of a local file; none when ffprobe cannot be located (nothing
// else is checked then); else the user's sentence ("El archivo no existe: {}",
// "ffprobe no pudo leer el archivo", no video, over 24 h, …). Blocks until
// ffprobe ends, or until a cancel ends it through `share` (told of ffprobe
// once it runs and with none before it is reaped).
tl::expected<std::optional<MediaInfo>, std::string> probe_media(
    const std::string& path, const std::function<void(std::optional<platform::ChildRef>)>& share = {});

}  // namespace cvt::app::media

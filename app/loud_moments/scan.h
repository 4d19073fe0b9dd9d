#pragma once
// Listens to a whole media file through FFmpeg and proposes its loud moments.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "loud_moments/loud_moments.h"

namespace cvt::app::loud_moments {

// Streams the file's sound at 8 kHz mono, reporting on "vod://progress" about
// once per minute of audio; answers the moments or the user's sentence.
tl::expected<std::vector<cvt::loud_moments::LoudMoment>, std::string> scan(const App& app, const std::string& path);

// Whether ffprobe says the file has no audio stream at all; none when that
// cannot be told (no ffprobe, or it could not read the file).
std::optional<bool> has_no_audio_stream(const std::string& path);

}  // namespace cvt::app::loud_moments

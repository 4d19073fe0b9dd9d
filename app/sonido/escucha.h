#pragma once
// Listens to a whole media file through FFmpeg and proposes its loud moments.

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "sonido/sonido.h"

namespace cvt::app {

// Streams the file's sound at 8 kHz mono, reporting on "vod://progress" about
// once per minute of audio; answers the moments or the user's sentence.
tl::expected<std::vector<sonido::MomentoSonoro>, std::string> momentos_por_sonido_body(const App& app,
                                                                                        const std::string& path);

// Whether ffprobe says the file has no audio stream at all; none when that
// cannot be told (no ffprobe, or it could not read the file).
std::optional<bool> sin_pista_de_audio(const std::string& path);

}  // namespace cvt::app

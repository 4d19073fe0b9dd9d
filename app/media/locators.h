#pragma once
// Where the downloader and the speech-to-text program are found: in
// vendor/<tool>/ under the resource folder, then beside the executable, else
// on the PATH when "<tool> --version" exits with 0 within its bound. The
// working folder is never searched (a file planted there would be run).

#include <filesystem>
#include <optional>
#include <string>

#include "media/tools.h"

namespace cvt::app::media {

// A cancel reaches the version question's child through `share`.
std::optional<std::string> locate_yt_dlp(const std::optional<std::filesystem::path>& resource_dir,
                                         const ChildShare& share = {});
// whisper-cli: in each place, vendor/whisper/avx2/ first on a processor that
// runs AVX2 code, then vendor/whisper/.
std::optional<std::string> locate_whisper_cli(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace cvt::app::media

#pragma once
// Where the speech recogniser (whisper.cpp's whisper-cli) is found: also
// what the engine status and the batch montage ask.

#include <optional>
#include <string>

#include "app.h"

namespace cvt::app::whisper {

// vendor/whisper/whisper-cli in the application's resource folder, then
// beside the executable (as a full path, when it is a regular file, links
// followed); else the bare name "whisper-cli" when "whisper-cli --version"
// found on the PATH exits with 0; else none. The working folder is never
// searched: a program planted there would be run.
std::optional<std::string> locate_whisper_cli(const app::App& app);

}  // namespace cvt::app::whisper

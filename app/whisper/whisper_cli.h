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

// The last line of a child's error output for a failure text: decoded as
// UTF-8 with invalid bytes replaced, lines ending at LF (a CR before it
// dropped); empty when there is none.
std::string last_error_line(std::string_view err);

}  // namespace cvt::app::whisper

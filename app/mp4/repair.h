#pragma once
// The MP4 wrapper check and repair as the commands run them: the file on
// disk, FFmpeg as a child, the swap of the repaired copy into place.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"
#include "mp4/container.h"

namespace cvt::app::mp4 {

std::string missing_file_text(const std::string& path);

// A repair asked of a file in another container (Matroska, WebM, ...).
inline constexpr std::string_view kNotMp4 = "Ese archivo no es un MP4, así que no hay envoltorio que rehacer.";

// Whether anything (a file, a folder, a dangling link) is at the path;
// a path that cannot be looked at counts as present so its owner's error shows.
bool exists(const std::string& path);

// The verdict on the file at `path`; it never fails for a present file.
// Why an existing path cannot be checked (not a regular file, or a file
// that cannot be read: no permission, a loop of links, a read that fails),
// or none when it can.
std::optional<std::string> unreadable_text(const std::string& path);
cvt::mp4::Mp4Check check_file(const std::string& path);

// Rebuilds the wrapper of an MP4 file without re-encoding and puts the
// result under the same path in one rename; the original stays untouched
// until then. Progress goes out as "vod://progress". Answers the path.
tl::expected<std::string, std::string> rewrap(App& app, const std::string& path);

}  // namespace cvt::app::mp4

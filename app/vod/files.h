#pragma once
// The downloaded file of a broadcast: finding it when yt-dlp did not say
// where it wrote it, and setting aside one that failed its checks.

#include <filesystem>
#include <optional>
#include <string>

namespace cvt::app::vod {

// The printed path when it names a regular file; else the first regular file
// in the folder listing named "<stem>." + anything, except ".part" and
// ".invalid" leftovers and ".json" files. None when the folder cannot be listed.
std::optional<std::filesystem::path> find_downloaded_vod_file(const std::optional<std::filesystem::path>& printed,
                                                              const std::filesystem::path& folder,
                                                              const std::string& stem);

// Renames the file to "<name>.<ext>.<unix seconds>.invalid" (ext "mp4" when
// the name has none) so that it is neither reused nor overwritten; none when
// the rename fails.
std::optional<std::filesystem::path> set_aside_invalid_vod(const std::filesystem::path& path);

}  // namespace cvt::app::vod

#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace cvt::platform {

// Names the data folder (twitch.json, pavilo.json, vods/, clips/, models/).
inline constexpr std::string_view kAppIdentifier = "com.corvantastudio.corvantaclipedit";
static_assert(kAppIdentifier.size() == 35);

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Resolved
// anew at each use; creates nothing. Fails with a description when neither
// XDG_DATA_HOME nor HOME is set.
tl::expected<std::filesystem::path, std::string> app_data_dir();

// Creates the data folder (app_data_dir's answer) when it is missing: its
// parents with the usual mode, the folder itself readable by its owner only
// (it holds the account's tokens). An existing folder is left as it is.
tl::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir);

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>: what can be
// thrown away and made again. Resolved anew at each use; creates nothing.
tl::expected<std::filesystem::path, std::string> app_cache_dir();

// The folder of the running executable; nothing when /proc/self/exe cannot
// be read (never the working folder: a file planted there must not be run).
std::optional<std::filesystem::path> executable_dir();

}  // namespace cvt::platform

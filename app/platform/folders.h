#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Resolved
// anew at each use; creates nothing. Fails with a description when neither
// XDG_DATA_HOME nor HOME is set.
tl::expected<std::filesystem::path, std::string> app_data_dir();

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>: what can be
// thrown away and made again. Resolved anew at each use; creates nothing.
tl::expected<std::filesystem::path, std::string> app_cache_dir();

// The folder of the running executable; nothing when /proc/self/exe cannot
// be read (never the working folder: a file planted there must not be run).
std::optional<std::filesystem::path> executable_dir();

}  // namespace cvt::platform

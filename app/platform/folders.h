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

// The user's words when the data folder cannot be found or made; the
// system's reason follows.
inline constexpr std::string_view kProfileNotFoundText = "No se pudo localizar el perfil: ";
inline constexpr std::string_view kAppProfileNotFoundText = "No se pudo localizar el perfil de la aplicación: ";
inline constexpr std::string_view kProfileNotMadeText = "No se pudo crear el perfil: ";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path (a
// relative one is ignored, as the XDG rules ask), else $HOME/.local/share;
// nothing when neither gives an absolute path. Everything that reads
// XDG_DATA_HOME asks here.
std::optional<std::filesystem::path> user_data_home();

// user_data_home()/<identifier>. Resolved anew at each use; creates nothing.
// Fails with a description when there is no user data folder.
tl::expected<std::filesystem::path, std::string> app_data_dir();

// Makes sure dir exists and only its owner can enter it: the folders above
// the data folder (or above dir, when dir lies outside it) are made with the
// usual mode; the data folder and every folder from it down to dir are made
// 0700, or tightened to 0700 when found looser (it holds the account's
// tokens). A folder of another user is left as it is.
tl::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir);

// At start: the data folder and the folders the editor writes in it, when
// they exist, are tightened as above, the files in them to 0600, and the
// temporary files that killed editors left in them are removed.
void tidy_data_folder();

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>: what can be
// thrown away and made again. Resolved anew at each use; creates nothing.
tl::expected<std::filesystem::path, std::string> app_cache_dir();

// The folder of the running executable; nothing when /proc/self/exe cannot
// be read (never the working folder: a file planted there must not be run).
std::optional<std::filesystem::path> executable_dir();

}  // namespace cvt::platform

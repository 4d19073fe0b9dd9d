#pragma once
// The stored session in twitch.json in the data folder. Every user reads it
// afresh; a file that cannot be read stands for the empty session.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "twitch/session.h"

namespace cvt::app::twitch {

using cvt::twitch::TwitchCredentials;
using cvt::twitch::TwitchStatus;

tl::expected<std::filesystem::path, std::string> twitch_credentials_path(const App& app);
tl::expected<TwitchCredentials, std::string> load_twitch_credentials(const App& app);
// The stored session, or the empty one when it cannot be read.
TwitchCredentials stored_or_empty(const App& app);
// Writes the whole file beside its place and renames it over the old one, so
// a reader never sees half a session; the file is readable by its owner only
// (it holds the tokens).
tl::expected<void, std::string> save_twitch_credentials(const App& app, const TwitchCredentials& c);
TwitchStatus twitch_connection_status(const App& app);

}  // namespace cvt::app::twitch

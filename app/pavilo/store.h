#pragma once
// pavilo.json in the data folder: the account link and the settings of the
// secret-based delivery. Each record is read afresh by every user; a file
// that cannot be read stands for no link and no settings. Each save keeps
// the other record, so linking never drops the settings nor the reverse.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "pavilo/records.h"

namespace cvt::app::pavilo {

using cvt::pavilo::PaviloLink;
using cvt::pavilo::PaviloSettings;
using cvt::pavilo::PaviloStatus;

// The failure texts name the profile differently for the two records.
tl::expected<std::filesystem::path, std::string> pavilo_link_path(const App& app);
tl::expected<std::filesystem::path, std::string> pavilo_settings_path(const App& app);

// The stored link, or the empty link when the file cannot be read.
PaviloLink load_pavilo_link(const App& app);
// The stored settings, or none.
std::optional<PaviloSettings> load_pavilo_settings(const App& app);

// Writes the link beside the stored settings, through a temporary file
// renamed over the old one, readable by its owner only.
tl::expected<void, std::string> save_pavilo_link(const App& app, const PaviloLink& link);
// Cleans and stores the entered settings beside the stored link.
tl::expected<PaviloStatus, std::string> store_pavilo_settings(const App& app, const std::string& base_url,
                                                              const std::string& secret, const std::string& user_id,
                                                              const std::string& guild_id);
PaviloStatus pavilo_status_of(const App& app);

}  // namespace cvt::app::pavilo

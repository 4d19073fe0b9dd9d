/*
 * Keeps the Twitch session in one file of the app's data folder. Loading limits the size and
 * checks the encoding before parsing; saving makes the folder, then writes through a temporary
 * name beside the file. Status is worked out from whatever is stored at that moment, with no copy
 * held in memory here.
 */
#include "twitch/account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "platform/small_file.h"
#include "platform/temporary_names.h"
#include "text/utf8.h"

namespace cvt::app::twitch {

namespace fs = std::filesystem;

namespace {
// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxSessionBytes = 1 << 20;
}

tl::expected<fs::path, std::string> twitch_credentials_path(const App& app) {
    auto dir = app.data_dir();
    if (!dir) return tl::unexpected(std::string(platform::kAppProfileNotFoundText) + dir.error());
    return *dir / "twitch.json";
}

tl::expected<TwitchCredentials, std::string> load_twitch_credentials(const App& app) {
    auto path = twitch_credentials_path(app);
    if (!path) return tl::unexpected(path.error());
    // A session is a few hundred bytes; anything far larger is not one, and
    // a folder where the session belongs is no session.
    auto text = platform::read_small_file(*path, kMaxSessionBytes);
    if (!text) {
        using Kind = platform::SmallFileError::Kind;
        if (text.error().kind == Kind::too_large) return tl::unexpected(path->string() + ": too large for a session");
        return tl::unexpected(path->string() + ": " + text.error().message());
    }
    // Checked before parsing, so credentials_from_text only ever gets valid UTF-8 from here.
    if (!text::is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return cvt::twitch::credentials_from_text(*text);
}

// Every load failure, from a missing file to an unreadable one, becomes empty credentials; a
// caller that needs the reason must use load_twitch_credentials.
TwitchCredentials stored_or_empty(const App& app) { return load_twitch_credentials(app).value_or(TwitchCredentials{}); }

tl::expected<void, std::string> save_twitch_credentials(const App& app, const TwitchCredentials& c) {
    auto path = twitch_credentials_path(app);
    if (!path) return tl::unexpected(path.error());
    // Has to come before the write, since the temporary file is created in this same folder.
    if (auto made = platform::create_private_dir(path->parent_path()); !made)
        return tl::unexpected(std::string(platform::kProfileNotMadeText) + made.error().message());
    const std::string text = cvt::twitch::credentials_to_text(c);

    const fs::path folder = path->parent_path();
    // The part file sits in the session's own folder, so it can take the final name without
    // crossing file systems. Mode 0600 lets only the owner read the credentials, unlike a
    // thumbnail's 0644.
    const platform::PartName part{
        [&](unsigned n) { return platform::temporary_name(folder / ".twitch.json", n, ".part"); }, 0600};
    if (auto r = platform::write_file_safely(*path, text, part); !r)
        return tl::unexpected("No se pudo guardar la conexión: " + r.error().message());
    return {};
}

// Reads the file again on each call, so a save or a removal shows at once; a load error looks the
// same as having no session.
TwitchStatus twitch_connection_status(const App& app) { return cvt::twitch::status_of(stored_or_empty(app)); }

}  // namespace cvt::app::twitch

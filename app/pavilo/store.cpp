/*
 * Keeps two records, the account link and the delivery settings, in one JSON file. Since a save
 * replaces the whole file, each one first reads the other record back from disk and writes both
 * together. Reads turn every failure into an absent or empty record, while saves report theirs as
 * text for the user.
 */
#include "pavilo/store.h"

#include <system_error>

#include "platform/folders.h"
#include "platform/reserved_file.h"
#include "platform/small_file.h"
#include "platform/temporary_names.h"
#include "text/utf8.h"

namespace cvt::app::pavilo {

namespace fs = std::filesystem;

namespace {

// Takes the path lookup's result as it is, so a missing profile, an unreadable file and invalid
// UTF-8 all come out as none.
std::optional<std::string> read_file(const tl::expected<fs::path, std::string>& path) {
    if (!path) return std::nullopt;
    auto text = platform::read_small_file(*path);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::optional<PaviloLink> stored_link(const App& app) {
    auto text = read_file(pavilo_link_path(app));
    if (!text) return std::nullopt;
    auto link = cvt::pavilo::link_from_text(*text);
    // Stricter than load_pavilo_link: a link that is not present() counts as none, so saving the
    // settings does not carry a hollow link along.
    if (!link || !link->present()) return std::nullopt;
    return *link;
}

// Creates the folder, then replaces the file in one rename; `failed` starts
// the text of a failed write.
tl::expected<void, std::string> write_pavilo_file(const fs::path& path, const std::string& text,
                                                  const std::string& failed) {
    // The folder must exist before the write, because the temporary file is created in it too.
    if (auto made = platform::create_private_dir(path.parent_path()); !made)
        return tl::unexpected(std::string(platform::kProfileNotMadeText) + made.error().message());
    const fs::path folder = path.parent_path();
    // The temporary file sits beside its target because a rename is atomic only within one
    // filesystem. Mode 0600 matters since the text holds the credential and the secret; `n` lets
    // another name be tried.
    const platform::PartName part{
        [&](unsigned n) { return platform::temporary_name(folder / ".pavilo.json", n, ".part"); }, 0600};
    if (auto r = platform::write_file_safely(path, text, part); !r) return tl::unexpected(failed + r.error().message());
    return {};
}

}  // namespace

tl::expected<fs::path, std::string> pavilo_link_path(const App& app) {
    auto dir = app.data_dir();
    if (!dir) return tl::unexpected(std::string(platform::kProfileNotFoundText) + dir.error());
    return *dir / "pavilo.json";
}

tl::expected<fs::path, std::string> pavilo_settings_path(const App& app) {
    auto dir = app.data_dir();
    if (!dir) return tl::unexpected(std::string(platform::kAppProfileNotFoundText) + dir.error());
    // The same file as pavilo_link_path answers, which is why both saves have to merge.
    return *dir / "pavilo.json";
}

PaviloLink load_pavilo_link(const App& app) {
    auto text = read_file(pavilo_link_path(app));
    if (!text) return PaviloLink{};
    // The result may be an empty link, so callers test present() before using the credential.
    return cvt::pavilo::link_from_text(*text).value_or(PaviloLink{});
}

std::optional<PaviloSettings> load_pavilo_settings(const App& app) {
    auto text = read_file(pavilo_settings_path(app));
    if (!text) return std::nullopt;
    auto s = cvt::pavilo::settings_from_text(*text);
    if (!s) return std::nullopt;
    return *s;
}

tl::expected<void, std::string> save_pavilo_link(const App& app, const PaviloLink& link) {
    auto path = pavilo_link_path(app);
    if (!path) return tl::unexpected(path.error());
    // The settings are read at the moment of saving, not taken from the caller. If they cannot be
    // read, none are passed and the save still goes ahead.
    const std::string text = cvt::pavilo::pavilo_file_text(link, load_pavilo_settings(app));
    return write_pavilo_file(*path, text, "No se pudo guardar el vínculo: ");
}

tl::expected<PaviloStatus, std::string> store_pavilo_settings(const App& app, const std::string& base_url,
                                                              const std::string& secret, const std::string& user_id,
                                                              const std::string& guild_id) {
    // Cleaning comes first, so refused entries leave the file untouched.
    auto settings = cvt::pavilo::clean_settings(base_url, secret, user_id, guild_id);
    if (!settings) return tl::unexpected(settings.error());
    auto path = pavilo_settings_path(app);
    if (!path) return tl::unexpected(path.error());
    const std::string text = cvt::pavilo::pavilo_file_text(stored_link(app), *settings);
    if (auto w = write_pavilo_file(*path, text, "No se pudo guardar la configuración: "); !w)
        return tl::unexpected(w.error());
    // Reports the cleaned address, which may differ from the text entered, and leaves the secret
    // out.
    return PaviloStatus{true, settings->base_url, cvt::pavilo::kMaxInlineBytes};
}

PaviloStatus pavilo_status_of(const App& app) {
    auto s = load_pavilo_settings(app);
    // Only the settings count here: with an account link alone, the answer is the default status.
    return s ? PaviloStatus{true, s->base_url, cvt::pavilo::kMaxInlineBytes} : PaviloStatus{};
}

}  // namespace cvt::app::pavilo

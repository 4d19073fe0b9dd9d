/*
 * Gives the assistant's files their place in the application data folder and writes the
 * instruction file there. Both functions return the error text in place of a path when the folder
 * cannot be found or made.
 */
#include "assistant/files.h"

#include <cstring>

#include "platform/folders.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"

namespace cvt::app::assistant {

namespace fs = std::filesystem;

tl::expected<fs::path, std::string> assistant_profile_file(const App& app, std::string_view name) {
    auto dir = app.data_dir();
    if (!dir) return tl::unexpected(std::string(platform::kAppProfileNotFoundText) + dir.error());
    // The folder is made before its path is handed out, so callers can create their file straight
    // away.
    if (auto made = platform::create_private_dir(*dir); !made)
        return tl::unexpected(std::string(platform::kProfileNotMadeText) + made.error().message());
    return *dir / name;
}

tl::expected<fs::path, std::string> write_assistant_system_file(const App& app, std::string_view text) {
    auto path = assistant_profile_file(app, kSystemFileName);
    if (!path) return path;
    auto fail = [](const std::string& error) { return tl::unexpected("No se pudo preparar el asistente: " + error); };
    const fs::path folder = path->parent_path();
    const std::string file = path->filename().string();
    // The part file sits in the target's own folder under a name starting with a dot, with mode
    // 0600: read and write for the owner alone.
    const platform::PartName part{
        [&](unsigned n) { return platform::temporary_name(folder / ("." + file), n, ".part"); }, 0600};
    if (auto r = platform::write_file_safely(*path, text, part); !r) return fail(std::strerror(r.error().code));
    return path;
}

}  // namespace cvt::app::assistant

#include "assistant/files.h"

#include <cstring>

#include "platform/reserved_file.h"

namespace cvt::app::assistant {

namespace fs = std::filesystem;

tl::expected<fs::path, std::string> assistant_profile_file(const App& app, std::string_view name) {
    auto dir = app.data_dir();
    if (!dir) return tl::unexpected("No se pudo localizar el perfil de la aplicación: " + dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return tl::unexpected("No se pudo crear el perfil: " + ec.message());
    return *dir / name;
}

tl::expected<fs::path, std::string> write_assistant_system_file(const App& app, std::string_view text) {
    auto path = assistant_profile_file(app, kSystemFileName);
    if (!path) return path;
    auto fail = [](const std::string& error) { return tl::unexpected("No se pudo preparar el asistente: " + error); };
    const fs::path folder = path->parent_path();
    const std::string file = path->filename().string();
    const platform::PartName part{[&](unsigned n) { return folder / ("." + file + "." + std::to_string(n) + ".part"); },
                                  0600};
    if (auto r = platform::write_file_safely(*path, text, part); !r) return fail(std::strerror(r.error().code));
    return path;
}

}  // namespace cvt::app::assistant

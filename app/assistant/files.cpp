#include "assistant/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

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
    auto fail = [](const std::string& error) {
        return tl::unexpected("No se pudo preparar el asistente: " + error);
    };
    platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return fail(std::strerror(errno));
    if (auto w = platform::write_all(fd.get(), text); !w) return fail(w.error());
    if (::close(fd.release()) != 0) return fail(std::strerror(errno));
    return path;
}

}  // namespace cvt::app::assistant

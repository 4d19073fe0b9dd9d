#include "contenedor/contenedor.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace cvt::app::contenedor {

std::string texto_no_existe(const std::string& path) { return "El archivo no existe: " + path; }

bool existe(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

mp4::RevisionMp4 revisar_archivo(const std::string& path) {
    mp4::FuenteArchivo f(path);
    const auto largo = f.largo();
    if (!f.abierta() || !largo) return mp4::revision_ilegible();
    return mp4::revisar(f, *largo, path);
}

tl::expected<std::string, std::string> rehacer(App&, const std::string&) {
    return tl::unexpected(std::string("Esta función todavía no está disponible en esta versión."));
}

}  // namespace cvt::app::contenedor

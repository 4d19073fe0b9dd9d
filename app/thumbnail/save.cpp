#include "thumbnail/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "media/tools.h"
#include "thumbnail/thumbnail.h"
#include "project/sizes.h"
#include "platform/process.h"
#include "platform/reserved_file.h"

namespace cvt::app::thumbnail {

namespace {

namespace fs = std::filesystem;

}  // namespace

tl::expected<std::optional<std::string>, std::string> guardar(App& app, const std::string& data_base64,
                                                             const std::string& target_id) {
    const project::ThumbnailTarget* destino = project::thumbnail_target_by_id(target_id);
    if (!destino) return tl::unexpected(cvt::thumbnail::texto_destino_desconocido(target_id));
    auto imagen = cvt::thumbnail::decodificar_imagen(data_base64);
    if (!imagen) return tl::unexpected(imagen.error());
    // Known before the user is asked where to save.
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));

    const auto elegida = app.dialogs().save_file(
        {platform::FileFilter{"Imagen JPEG", {"jpg", "jpeg"}}},
        cvt::thumbnail::nombre_propuesto(destino->id, destino->width, destino->height));
    if (!elegida) return std::optional<std::string>{};
    if (elegida->empty() || elegida->find('\0') != std::string::npos) {
        return tl::unexpected("Ruta no válida: " + *elegida);
    }
    const fs::path ruta(*elegida);
    auto fallo = [](const std::string& por_que) {
        return tl::unexpected("No se pudo guardar la miniatura: " + por_que);
    };

    // The page may send any image its canvas makes (PNG by default); the
    // platforms want a JPEG of the target's exact size.
    auto entrada = media::write_temp_file("miniatura", "", *imagen);
    if (!entrada) return fallo(entrada.error());
    platform::ReservedFile salida;
    auto reservada = salida.reserve(
        [&](unsigned n) {
            return fs::path(ruta.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        },
        0644);
    if (!reservada) return fallo(reservada.error());
    const std::string escala = fmt::format("scale={}:{}", destino->width, destino->height);
    auto r = platform::run_captured(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", entrada->path().string(),
                                              "-vf", escala, "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "2",
                                              "-f", "image2", "-update", "1", salida.path().string()});
    if (!r) return fallo(r.error());
    if (!r->status.success()) {
        std::string err = r->err;
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
        if (err.empty()) return fallo("FFmpeg terminó con el código " + std::to_string(r->status.code));
        const auto corte = err.rfind('\n');
        return fallo(corte == std::string::npos ? err : err.substr(corte + 1));
    }
    if (auto puesto = salida.replace(ruta); !puesto) return fallo(puesto.error());
    return std::optional<std::string>(*elegida);
}

}  // namespace cvt::app::thumbnail

/*
 * Takes a thumbnail save request through its checks in a fixed order: the target id, then the
 * image data, and only then the save dialog. A bad request thus comes back as an error text before
 * the user is asked for a place.
 */
#include "miniatura/guardar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "miniatura/miniatura.h"

namespace cvt::app::miniatura {

namespace {

// The platforms' thumbnail sizes. The project model's size tables carry the
// same list; this one goes once those tables are shared.
constexpr std::array<Destino, 3> kDestinos{{
    {"youtube-horizontal", 1280, 720},
    {"youtube-vertical", 1080, 1920},
    {"tiktok", 1080, 1920},
}};

}  // namespace

std::optional<Destino> destino_por_id(std::string_view id) {
    for (const auto& d : kDestinos) {
        // The whole id must match, case included: `youtube-vertical` and `tiktok` are both
        // 1080x1920, so the size could not tell them apart.
        if (d.id == id) return d;
    }
    return std::nullopt;
}

tl::expected<std::optional<std::string>, std::string> guardar(App& app, const std::string& data_base64,
                                                             const std::string& target_id) {
    const auto destino = destino_por_id(target_id);
    if (!destino) return tl::unexpected(cvt::miniatura::texto_destino_desconocido(target_id));
    auto imagen = cvt::miniatura::decodificar_imagen(data_base64);
    if (!imagen) return tl::unexpected(imagen.error());

    const auto ruta = app.dialogs().save_file({platform::FileFilter{"Imagen JPEG", {"jpg", "jpeg"}}},
                                              cvt::miniatura::nombre_propuesto(destino->id, destino->width,
                                                                               destino->height));
    // A dismissed dialog is a success holding no path, so callers test the inner optional too.
    if (!ruta) return std::optional<std::string>{};
    (void)imagen;
    return tl::unexpected(std::string("pendiente"));
}

}  // namespace cvt::app::miniatura

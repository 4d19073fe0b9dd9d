/*
 * Inspects MP4 files and rebuilds their container with FFmpeg, without encoding the streams again.
 * The rebuild goes to a reserved file beside the work, reports its progress to the page, and is
 * examined before it replaces the original. Until that last step the source is only read, so a
 * failed run leaves it as it was.
 */
#include "contenedor/contenedor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "json/writer.h"
#include "media/tools.h"
#include "platform/process.h"
#include "vod/progress.h"
#include "platform/reserved_file.h"
#include "text/utf8.h"

namespace cvt::app::contenedor {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEtapa = "Rehaciendo el envoltorio";

// FFmpeg's complaint for the user: trimmed, at most 300 characters.
std::string motivo_de_ffmpeg(std::string_view err) { return text::error_excerpt(err, 300); }

}  // namespace

std::string texto_no_existe(const std::string& path) { return "El archivo no existe: " + path; }

// Uses lstat, so a link counts as existing even when its target is gone. Only ENOENT and ENOTDIR
// mean absent; another failure, such as a folder that may not be read, counts as existing.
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

tl::expected<std::string, std::string> rehacer(App& app, const std::string& path) {
    const fs::path fuente(path);
    mode_t modo = 0644;
    std::uint64_t total = 0;
    {
        // The block closes the source before FFmpeg starts. A file that cannot be opened or
        // measured is not refused here: it goes on to FFmpeg with a total of 0.
        mp4::FuenteArchivo f(fuente);
        const auto largo = f.largo();
        total = largo.value_or(0);
        // Another container keeps its own format: rebuilding it as MP4 would
        // put MP4 content under its name.
        if (f.abierta() && largo && !mp4::es_iso_bmff(f, *largo, fuente)) {
            return tl::unexpected(std::string(kNoEsMp4));
        }
        struct stat st {};
        // Keeps the permission bits and drops the file type; 0644 stays if stat fails.
        if (::stat(path.c_str(), &st) == 0) modo = st.st_mode & 07777;
    }

    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));

    // The copy takes the original's place, so it takes its permissions too.
    platform::ReservedFile copia;
    if (auto r = copia.reserve([&](unsigned n) { return mp4::ruta_rehecha(fuente, n); }, modo); !r) {
        return tl::unexpected("FFmpeg no pudo rehacer el archivo: " + r.error());
    }
    const std::string video_id = text::utf8_lossy(fuente.filename().string());

    // -c copy moves the streams unchanged, and -y lets FFmpeg write over the reserved file instead
    // of asking. Progress goes to stdout as lines, while -v error and -nostats leave only
    // complaints on stderr, which can then serve as the reason shown to the user.
    auto child = platform::Child::spawn(*ffmpeg, {"-v", "error", "-y", "-i", path, "-c", "copy", "-progress",
                                                 "pipe:1", "-nostats", copia.path().string()});
    if (!child) return tl::unexpected("No se pudo arrancar FFmpeg: " + child.error());

    // Both pipes at once: a chatty error output must never stall the progress.
    auto err = platform::PipeDrain::all(child->take_stderr());
    auto out = platform::PipeDrain::each_line(child->take_stdout(), [&](std::string_view line) {
        // Lines without a written size are skipped. Progress is measured against the original's
        // size, so it is an estimate: the copy may end up larger or smaller.
        const auto escritos = mp4::total_size_de_linea(line);
        if (!escritos) return;
        vod::emit_vod_progress(app, vod::VodProgressPayload{video_id, mp4::porcentaje_de_arreglo(*escritos, total),
                                                            *escritos, total, 0, 0, std::string(kEtapa)});
    });
    // Both drains end before the error text is read and before the variables that the line
    // callback holds by reference go away.
    out.join();
    err.join();
    const auto status = child->wait();
    if (!status) return tl::unexpected("FFmpeg no terminó bien: " + status.error());
    if (!status->success()) {
        copia.remove();
        const std::string motivo = motivo_de_ffmpeg(err.text());
        if (motivo.empty()) return tl::unexpected(std::string("FFmpeg no pudo rehacer el archivo y no dijo por qué."));
        return tl::unexpected("FFmpeg no pudo rehacer el archivo: " + motivo);
    }

    // A successful exit is not enough: the copy must also pass as playable before it may take the
    // original's place.
    if (!mp4::reproducible(mp4::examinar_envoltorio(copia.path()))) {
        copia.remove();
        return tl::unexpected(std::string(
            "El archivo rehecho sigue sin poder reproducirse, así que se ha descartado y el original está intacto."));
    }
    if (auto r = copia.replace(fuente); !r) {
        return tl::unexpected("No se pudo poner el arreglado en su sitio: " + r.error());
    }
    return path;
}

}  // namespace cvt::app::contenedor

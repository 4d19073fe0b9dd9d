#include "sonido/escucha.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/utf8.h"
#include "media/tools.h"
#include "platform/process.h"
#include "vod/progress.h"

namespace cvt::app {

namespace {

constexpr const char* kSinSonido = "Este vídeo no tiene sonido, así que no hay nada que escuchar.";

void avisar(const App& app, const std::string& video_id, double percent, std::string stage) {
    vod::VodProgressPayload p;
    p.video_id = video_id;
    p.percent = percent;
    p.stage = std::move(stage);
    vod::emit_vod_progress(app, p);
}

}  // namespace

std::optional<bool> sin_pista_de_audio(const std::string& path) {
    const auto ffprobe = media::locate_tool("ffprobe");
    if (!ffprobe) return std::nullopt;
    auto r = platform::run_captured(
        *ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", path});
    if (!r || !r->status.success()) return std::nullopt;
    return r->out.find_first_not_of(" \t\r\n") == std::string::npos;
}

tl::expected<std::vector<sonido::MomentoSonoro>, std::string> momentos_por_sonido_body(const App& app,
                                                                                        const std::string& path) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));
    const std::string video_id = std::filesystem::path(path).stem().string();

    auto child = platform::Child::spawn(*ffmpeg, sonido::argumentos_ffmpeg(path));
    if (!child) return tl::unexpected("No se pudo arrancar FFmpeg: " + child.error());
    platform::UniqueFd salida = child->take_stdout();
    // The drain joins when it goes out of scope, before the child's guard
    // ends FFmpeg: every early return below ends FFmpeg itself first.
    auto errores = platform::PipeDrain::all(child->take_stderr());
    if (!salida) {
        child->kill_tree();
        return tl::unexpected(std::string("FFmpeg no devolvió audio."));
    }

    // A deeper pipe lets FFmpeg run on while this reader waits for a CPU.
    (void)::fcntl(salida.get(), F_SETPIPE_SZ, 1 << 20);

    sonido::Niveles niveles;
    sonido::RitmoDeAviso ritmo;
    std::array<std::uint8_t, 64 * 1024> trozo{};
    for (;;) {
        const ssize_t n = ::read(salida.get(), trozo.data(), trozo.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            child->kill_tree();
            return tl::unexpected("Se cortó la lectura del audio: " + std::string(std::strerror(err)));
        }
        if (n == 0) break;
        niveles.alimentar(std::span(trozo.data(), static_cast<std::size_t>(n)));
        if (auto minutos = ritmo.tras(niveles.ms_analizados())) {
            avisar(app, video_id, 0.0, sonido::etapa_escuchando(*minutos));
        }
    }
    salida.reset();
    niveles.terminar();

    const auto estado = child->wait();
    if (!estado) return tl::unexpected("FFmpeg no terminó bien: " + estado.error());
    errores.join();
    if (!estado->success()) {
        // FFmpeg refuses an output without any stream before it reads a sample,
        // so a file without sound fails here; ffprobe tells it apart. Asking
        // only now spares every file with sound two more tool starts.
        if (niveles.niveles().empty() && sin_pista_de_audio(path) == true) {
            return tl::unexpected(std::string(kSinSonido));
        }
        const std::string texto = text::error_excerpt(errores.text());
        if (texto.empty()) return tl::unexpected(std::string("FFmpeg no pudo leer el audio."));
        return tl::unexpected("FFmpeg no pudo leer el audio: " + texto);
    }
    if (niveles.niveles().empty()) return tl::unexpected(std::string(kSinSonido));

    auto lista = sonido::momentos(niveles.niveles());
    avisar(app, video_id, 100.0, sonido::etapa_final(lista.size()));
    return lista;
}

}  // namespace cvt::app

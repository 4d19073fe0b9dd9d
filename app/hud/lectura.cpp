/*
 * Has FFmpeg decode a time range of a video onto a pipe and measures the frames as they arrive.
 * The strip from hud::franja fixes both FFmpeg's arguments and the frame size, so leer_cuadro can
 * cut the stream by byte count alone. Samples pile up until the stream ends; only then are they
 * given times and judged by hud::leer. FFmpeg's stderr is drained alongside, since a full error
 * pipe would block it while this side waits for frames.
 */
#include "hud/lectura.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "text/utf8.h"
#include "media/tools.h"
#include "platform/process.h"

namespace cvt::app {

namespace {

enum class Lectura { completa, fin, error };

// Fills buf exactly; a stream that ends first (even mid-frame) is the end.
Lectura leer_cuadro(int fd, std::vector<std::uint8_t>& buf, int& err) {
    std::size_t lleno = 0;
    // A pipe may hand over less than a frame, so reading resumes at lleno: 600 then 400 bytes fill
    // a 1000-byte frame. An empty buf would count as complete without any read, so the frame size
    // must be above zero.
    while (lleno < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + lleno, buf.size() - lleno);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the bytes already in buf stay.
            if (errno == EINTR) continue;
            err = errno;
            return Lectura::error;
        }
        if (n == 0) return Lectura::fin;
        lleno += static_cast<std::size_t>(n);
    }
    return Lectura::completa;
}

}  // namespace

tl::expected<hud::LecturaHud, std::string> hud_en_tramo_body(const std::string& path, std::uint64_t desde_ms,
                                                             std::uint64_t hasta_ms, std::uint32_t ancho,
                                                             std::uint32_t alto) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));

    const hud::Franja f = hud::franja(ancho, alto);
    const auto bandas = hud::bandas(f.h);

    auto child = platform::Child::spawn(*ffmpeg, hud::argumentos_ffmpeg(path, desde_ms, hasta_ms, f));
    if (!child) return tl::unexpected("No se pudo arrancar FFmpeg: " + child.error());
    platform::UniqueFd salida = child->take_stdout();
    // The drain joins when it goes out of scope, before the child's guard
    // ends FFmpeg: every early return below ends FFmpeg itself first.
    auto errores = platform::PipeDrain::all(child->take_stderr());
    if (!salida) {
        child->kill_tree();
        return tl::unexpected(std::string("FFmpeg no devolvió imagen."));
    }

    std::vector<hud::MuestraHud> muestras;
    std::vector<std::uint8_t> cuadro(f.bytes_por_cuadro());
    for (;;) {
        int err = 0;
        const Lectura r = leer_cuadro(salida.get(), cuadro, err);
        if (r == Lectura::fin) break;
        if (r == Lectura::error) {
            child->kill_tree();
            return tl::unexpected("Se cortó la lectura del vídeo: " + std::string(std::strerror(err)));
        }
        muestras.push_back(hud::medir_cuadro(cuadro, f, bandas));
    }
    salida.reset();

    const auto estado = child->wait();
    if (!estado) return tl::unexpected("FFmpeg no terminó bien: " + estado.error());
    // The drain has to finish before text() is used below, or the excerpt could miss FFmpeg's last
    // lines.
    errores.join();
    // A bad exit counts only when no frame was measured: exit code 1 after three samples still
    // gives a reading.
    if (!estado->success() && muestras.empty()) {
        const std::string texto = text::error_excerpt(errores.text());
        if (texto.empty()) return tl::unexpected(std::string("FFmpeg no pudo leer el vídeo."));
        return tl::unexpected("FFmpeg no pudo leer el vídeo: " + texto);
    }

    // medir_cuadro is given no time for a frame, so times are assigned here, over the full set.
    hud::repartir_tiempos(muestras, desde_ms, hasta_ms);
    return hud::leer(muestras, hasta_ms);
}

}  // namespace cvt::app

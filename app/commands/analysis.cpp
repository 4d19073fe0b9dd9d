#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "hud/reader.h"
#include "loud_moments/scan.h"
#include "opaque.h"
#include "project/dto.h"
#include "webcam/detect.h"
#include "waveform/peaks_body.h"

namespace cvt::app::cmd {

Answer propose_webcam(App& app, const Args& args) {
    auto path = args.get<std::string>("sourcePath");
    auto width = args.get<std::uint32_t>("sourceWidth");
    auto height = args.get<std::uint32_t>("sourceHeight");
    if (width == 0 || height == 0) return reject(webcam::kNoSizeText);
    auto proposals = webcam::detect_webcam_candidates(app, path, width, height);
    if (!proposals) return reject(proposals.error());
    return Answer(webcam::write_proposals(*proposals));
}

namespace {
bool es_archivo(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

Answer hud_en_tramo(App&, const Args& args) {
    const auto path = args.get<std::string>("path");
    const auto desde = args.get<std::uint64_t>("desdeMs");
    const auto hasta = args.get<std::uint64_t>("hastaMs");
    const auto ancho = args.get<std::uint32_t>("ancho");
    const auto alto = args.get<std::uint32_t>("alto");
    if (!es_archivo(path)) return reject("El archivo no existe: " + path);
    if (hasta <= desde) return reject("El tramo está del revés.");
    if (auto t = cvt::hud::tamano_invalido(ancho, alto)) return reject(*t);
    auto lectura = hud::read_range(path, desde, hasta, ancho, alto);
    if (!lectura) return reject(lectura.error());
    return ok(*lectura);
}

Answer momentos_por_sonido(App& app, const Args& args) {
    const auto path = args.get<std::string>("path");
    if (!es_archivo(path)) return reject("El archivo no existe: " + path);
    auto lista = loud_moments::scan(app, path);
    if (!lista) return reject(lista.error());
    return ok(*lista);
}

Answer waveform_peaks(App&, const Args& args) {
    const auto path = args.get<std::string>("path");
    const auto buckets = args.get<std::uint64_t>("buckets");
    auto peaks = waveform::peaks_body(path, buckets);
    if (!peaks) return reject(peaks.error());
    return ok(*peaks);
}

}  // namespace cvt::app::cmd

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "vision/webcam_detect.h"

namespace cvt::app::cmd {

Answer propose_webcam(App& app, const Args& args) {
    auto path = args.get<std::string>("sourcePath");
    auto width = args.get<std::uint32_t>("sourceWidth");
    auto height = args.get<std::uint32_t>("sourceHeight");
    if (width == 0 || height == 0) return reject(vision::kNoSizeText);
    auto proposals = vision::detect_webcam_candidates(app, path, width, height);
    if (!proposals) return reject(proposals.error());
    return Answer(vision::write_proposals(*proposals));
}

Answer hud_en_tramo(App&, const Args& args) {
    (void)args.get<std::string>("path");
    (void)args.get<std::uint64_t>("desdeMs");
    (void)args.get<std::uint64_t>("hastaMs");
    (void)args.get<std::uint32_t>("ancho");
    (void)args.get<std::uint32_t>("alto");
    return pending();
}

Answer momentos_por_sonido(App&, const Args& args) {
    (void)args.get<std::string>("path");
    return pending();
}

Answer waveform_peaks(App&, const Args& args) {
    (void)args.get<std::string>("path");
    (void)args.get<std::uint64_t>("buckets");
    return pending();
}

}  // namespace cvt::app::cmd

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer propose_webcam(App&, const Args& args) {
    (void)args.get<std::string>("sourcePath");
    (void)args.get<std::uint32_t>("sourceWidth");
    (void)args.get<std::uint32_t>("sourceHeight");
    return pending();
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

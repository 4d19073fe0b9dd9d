#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer probe_clip(App&, const Args& args) {
    (void)args.get<std::string>("path");
    return pending();
}

Answer mp4_revisar(App&, const Args& args) {
    (void)args.get<std::string>("path");
    return pending();
}

Answer mp4_rehacer(App&, const Args& args) {
    (void)args.get<std::string>("path");
    return pending();
}

Answer espera_al_abrir_video(App&, const Args& args) {
    (void)args.get<std::uint64_t>("duracionMs");
    return pending();
}

Answer save_thumbnail(App&, const Args& args) {
    (void)args.get<std::string>("dataBase64");
    (void)args.get<std::string>("targetId");
    return pending();
}

Answer pick_clip(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer pick_image(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer pick_audio(App&, const Args& args) {
    (void)args;
    return pending();
}

}  // namespace cvt::app::cmd

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "ffmpeg/media_info.h"
#include "media/probe.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer probe_clip(App&, const Args& args) {
    auto path = args.get<std::string>("path");
    auto probed = media::probe_media(path);
    if (!probed) return reject(probed.error());
    if (!*probed) return ok_null();  // no ffprobe: the page learns what it can from its player
    return Answer(ffmpeg::media_info_json(**probed));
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

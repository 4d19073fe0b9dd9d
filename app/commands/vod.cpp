#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "states.h"
#include "vod/download_state.h"
#include "vod/library.h"

namespace cvt::app::cmd {

Answer cached_twitch_vod(App& app, const Args& args) {
    auto video_id = args.get<std::string>("videoId");
    auto from_ms = args.opt<std::uint64_t>("fromMs");
    auto to_ms = args.opt<std::uint64_t>("toMs");
    auto hit = vod::lookup_cached_vod(app, video_id, from_ms, to_ms);
    if (!hit) return ok_null();
    return ok(*hit);
}

Answer pick_vod_folder(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer plan_twitch_vod_download(App&, const Args& args) {
    (void)args.get<Opaque<"StreamInfo">>("stream");
    (void)args.get<std::string>("destination");
    (void)args.get<std::string>("quality");
    return pending();
}

Answer download_twitch_vod(App&, const Args& args) {
    (void)args.get<Opaque<"StreamInfo">>("stream");
    (void)args.get<std::string>("destination");
    (void)args.get<std::string>("quality");
    (void)args.get<std::string>("downloadMode");
    (void)args.opt<std::uint64_t>("fromMs");
    (void)args.opt<std::uint64_t>("toMs");
    return pending();
}

Answer cancel_twitch_vod_download(App& app, const Args&) {
    return ok(vod::cancel_vod_download(app.vod_download_state()));
}

Answer download_vod_audio(App&, const Args& args) {
    (void)args.get<std::string>("videoId");
    (void)args.get<std::string>("url");
    return pending();
}

}  // namespace cvt::app::cmd

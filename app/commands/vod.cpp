#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "platform/child_ref.h"
#include "states.h"
#include <mutex>

namespace cvt::app::cmd {

Answer cached_twitch_vod(App&, const Args& args) {
    (void)args.get<std::string>("videoId");
    (void)args.opt<std::uint64_t>("fromMs");
    (void)args.opt<std::uint64_t>("toMs");
    return pending();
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
    auto* st = app.state<VodDownloadState>();
    if (!st->running.load()) return ok(false);
    // The flag goes first: the download checks it when its child ends.
    st->cancel.store(true);
    std::lock_guard lk(st->child_m);
    if (st->child) platform::kill_process_tree(st->child->pid);
    return ok(true);
}

Answer descargar_audio_vod(App&, const Args& args) {
    (void)args.get<std::string>("videoId");
    (void)args.get<std::string>("url");
    return pending();
}

}  // namespace cvt::app::cmd

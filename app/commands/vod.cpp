/*
 * Answers the page's commands for Twitch VODs: looking one up in the cache, choosing a folder,
 * planning and running a download, fetching the audio and cancelling. The video download and both
 * cancels share App's vod_download_state. Downloads and cancels also pass on the call's order
 * number, which the dispatcher assigns before the work waits for a thread, so a later call has the
 * higher number even if it runs first.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "states.h"
#include "twitch/streams.h"
#include "vod/audio.h"
#include "vod/audio_steps.h"
#include "vod/download.h"
#include "vod/download_state.h"
#include "vod/library.h"

namespace cvt::app::cmd {

// A miss answers null, not an error. Both ends of the range are optional and go to the lookup as
// given.
Answer cached_twitch_vod(App& app, const Args& args) {
    auto video_id = args.get<std::string>("videoId");
    auto from_ms = args.opt<std::uint64_t>("fromMs");
    auto to_ms = args.opt<std::uint64_t>("toMs");
    auto hit = vod::lookup_cached_vod(app, video_id, from_ms, to_ms);
    if (!hit) return ok_null();
    // The page loads what it is handed.
    app.media_grants().grant(hit->path);
    return ok(*hit);
}

Answer pick_vod_folder(App& app, const Args&) {
    auto folder = app.dialogs().open_folder();
    if (!folder) return ok_null();
    return ok(*folder);
}

Answer plan_twitch_vod_download(App&, const Args& args) {
    auto stream = args.get<cvt::twitch::StreamInfo>("stream");
    auto destination = args.get<std::string>("destination");
    auto quality = args.get<std::string>("quality");
    auto plan = vod::plan_vod_download(stream, destination, quality);
    if (!plan) return reject(plan.error());
    return ok(*plan);
}

Answer download_twitch_vod(App& app, const Args& args) {
    vod::VodRequest req;
    req.stream = args.get<cvt::twitch::StreamInfo>("stream");
    req.destination = args.get<std::string>("destination");
    req.quality = args.get<std::string>("quality");
    req.mode = args.get<std::string>("downloadMode");
    req.from_ms = args.opt<std::uint64_t>("fromMs");
    req.to_ms = args.opt<std::uint64_t>("toMs");
    req.order = args.order();
    auto r = vod::fetch_twitch_vod(app, app.vod_download_state(), req);
    if (!r) return reject(r.error().text);
    return ok(*r);
}

Answer cancel_twitch_vod_download(App& app, const Args& args) {
    // Two separate statements on purpose: joined directly with ||, a cancelled video download
    // would skip the second call and leave the audio running. The answer is true if either call
    // reports true.
    const bool download = vod::cancel_vod_download(app.vod_download_state(), args.order());
    const bool audio = vod::cancel_audio_downloads(app.vod_download_state(), args.order());
    return ok(download || audio);
}

Answer download_vod_audio(App& app, const Args& args) {
    const auto video_id = args.get<std::string>("videoId");
    const auto url = args.get<std::string>("url");
    // Checked before the fetch, so a refused id or URL starts no download.
    if (auto checked = cvt::vod::check_audio_request(video_id, url); !checked) return reject(checked.error());
    auto path = vod::fetch_vod_audio(app, video_id, url, args.order());
    if (!path) return reject(path.error());
    return ok(*path);
}

}  // namespace cvt::app::cmd

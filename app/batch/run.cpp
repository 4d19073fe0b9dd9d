/*
 * Runs one batch from claim to answer. The public entry takes the single slot in MontageState,
 * then hands over to the checks, the batch folder and the clip loop. The clip list inside the
 * result is the shared state: make_batch_clip writes into it through ClipContext, the loop adds
 * status and error, and the summary file is rewritten from it after each clip. A clip that fails
 * is recorded and the loop goes on, while a summary file that cannot be written ends the batch.
 * check_batch_cancelled holds a value as long as no cancel was asked, hence the negations.
 */
#include "batch/run.h"

#include <system_error>

#include "batch/batch.h"
#include "batch/clip.h"
#include "batch/run_files.h"
#include "media/tools.h"
#include "project/templates.h"
#include "vod/download_steps.h"
#include "vod/plan.h"
#include "whisper/catalogue.h"
#include "whisper/models.h"
#include "whisper/whisper_cli.h"

namespace fs = std::filesystem;

namespace cvt::app::batch {

namespace {

using cvt::batch::BatchRequest;
using cvt::batch::BatchResult;

// Everything a batch must have before its folder is made; the first missing
// thing is the answer.
tl::expected<void, std::string> check_request(App& app, const BatchRequest& req) {
    if (auto r = cvt::vod::check_vod_identity(req.stream); !r) return r;
    // Exactly kMaxMoments still passes; none at all, or one more, is refused.
    if (req.moments.empty() || req.moments.size() > cvt::batch::kMaxMoments) return fail(cvt::batch::kMomentCountText);
    if (app.vod_download_state().running.load()) return fail(kVodDownloadRunningText);
    if (!project::template_by_id(req.template_id)) return fail(kUnknownTemplateText);
    // The estimate itself is dropped: the call is made for its refusal of the quality. The
    // connections on the next line are asked for in the same way.
    if (auto r = cvt::vod::estimate_vod_bytes(1, req.quality); !r) return fail(r.error());
    if (auto r = cvt::vod::download_mode_connections(req.download_mode); !r) return fail(r.error());
    return cvt::batch::check_export_choices(req.video_quality, req.language);
}

// Only a batch with captions needs the recogniser and an installed model;
// each clip resolves the model again for itself.
tl::expected<void, std::string> check_speech(App& app, const BatchRequest& req) {
    // Without captions the model named in the request is not even looked at.
    if (!req.captions) return {};
    if (!whisper::locate_whisper_cli(app)) return fail(kNoWhisperText);
    auto model = cvt::whisper::resolve_speech_model(req.model);
    if (!model) return fail(model.error());
    if (!whisper::find_installed_model(app, (*model)->file)) return fail(kNoModelText);
    return {};
}

// Tools, speech model and moments are all checked before create_batch_folder, so a request refused
// by them leaves no folder behind.
tl::expected<BatchResult, std::string> run_checked(App& app, const BatchRequest& req) {
    if (auto r = check_request(app, req); !r) return tl::unexpected(r.error());
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(kNoFfmpegText));
    if (!media::locate_tool("ffprobe")) return tl::unexpected(std::string(kNoFfprobeText));
    if (auto r = check_speech(app, req); !r) return tl::unexpected(r.error());
    auto clips = cvt::batch::prepare_batch_clips(req.moments, req.stream.duration_ms);
    if (!clips) return tl::unexpected(clips.error());

    std::error_code ec;
    // An empty destination stays empty so that create_batch_folder refuses it, and a relative one
    // is resolved against the current directory. If resolving fails, the path comes back empty and
    // meets the same refusal.
    fs::path destination = req.destination.empty() ? fs::path() : fs::absolute(req.destination, ec);
    auto made = create_batch_folder(destination);
    if (!made) return tl::unexpected(made.error());
    BatchResult result{made->string(), std::move(*clips), false};
    const fs::path manifest = *made / "lote.json";
    // Written once before the first clip, so a run cut short still leaves the list of planned
    // clips on disk.
    if (auto r = write_batch_manifest(manifest, result.directory, result.clips, false); !r)
        return tl::unexpected(r.error());

    MontageState& st = app.montage_state();
    const EncoderKind encoder = media::probe_encoder(*ffmpeg);
    const std::size_t total = result.clips.size();
    // Lives outside the loop so that later clips reuse the probes made for earlier ones.
    RecordingProbes recordings;
    for (std::size_t i = 0; i < total; ++i) {
        if (!check_batch_cancelled(st)) break;
        BatchClipResult& clip = result.clips[i];
        // A folder error is not handled here: make_batch_clip gets it and fails with it, so it
        // costs this clip and not the batch.
        auto folder = create_clip_folder(*made, i, clip.start_ms);
        // ctx and clip both refer into result.clips, so the vector must not grow or shrink inside
        // the loop.
        ClipContext ctx{
            req, app, st, *ffmpeg, encoder, result.clips, i, ProgressContext{&app, clip.title, i, total}, recordings};
        auto made_clip = make_batch_clip(folder, ctx);
        if (made_clip) {
            clip.status = cvt::batch::kClipReady;
        } else {
            // A clip that stops while a cancel is pending counts as cancelled, not failed, and
            // keeps its error text. One that finished stays ready even if the cancel came in
            // meanwhile.
            clip.status = check_batch_cancelled(st) ? cvt::batch::kClipFailed : cvt::batch::kClipCancelled;
            clip.error = made_clip.error();
        }
        // Sent for failed and cancelled clips too, so status and error must be set before it.
        emit_batch_progress(ctx.progress, kClipDoneStage, 100.0, clip);
        if (auto r = write_batch_manifest(manifest, result.directory, result.clips, false); !r)
            return tl::unexpected(r.error());
    }

    // Read again after the loop: a cancel during the last clip marks the batch cancelled even when
    // that clip ended ready.
    result.cancelled = !check_batch_cancelled(st);
    // With five clips and a cancel that stops the second, the loop has marked that one itself; the
    // third to fifth are still pending and become cancelled here.
    for (auto& clip : result.clips)
        if (clip.status == cvt::batch::kClipPending) clip.status = cvt::batch::kClipCancelled;
    if (auto r = write_batch_manifest(manifest, result.directory, result.clips, result.cancelled); !r)
        return tl::unexpected(r.error());
    return result;
}

}  // namespace

tl::expected<void, std::string> write_batch_manifest(const fs::path& target, const std::string& directory,
                                                     const std::vector<BatchClipResult>& clips, bool cancelled) {
    return save_batch_file(target, cvt::batch::batch_manifest_text(BatchResult{directory, clips, cancelled}));
}

tl::expected<BatchResult, std::string> run_montage_batch(App& app, const BatchRequest& req) {
    MontageState& st = app.montage_state();
    {
        // Test and set happen under one lock, so two calls at once cannot both find the slot free.
        // Clearing cancel keeps an earlier batch's cancel from stopping this one.
        std::lock_guard lk(st.m);
        if (st.running) return tl::unexpected(std::string(kBatchRunningText));
        st.running = true;
        st.cancel = false;
    }
    // Whatever ends the batch (an answer, a refusal, an exception) ends it
    // through here, so `running` never stays set.
    struct Finish {
        MontageState& st;
        // The guard is built only after the slot was won, so a refused second call cannot clear
        // the flag of the batch that is running.
        ~Finish() { finish_montage_batch(st); }
    } finish{st};
    return run_checked(app, req);
}

}  // namespace cvt::app::batch

#include "batch/clip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/clip_project.h"
#include "batch/ffmpeg_lines.h"
#include "batch/run_files.h"
#include "batch/run_plan.h"
#include "platform/file_stamp.h"
#include "platform/temporary_names.h"
#include "project/model.h"
#include "project/templates.h"
#include "vod/download.h"
#include "vod/library.h"
#include "webcam/detect.h"
#include "whisper/transcribe.h"

namespace fs = std::filesystem;

namespace cvt::app::batch {

namespace {

tl::expected<void, std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// rename(2) replaces the target in one step; its failure in the system's words.
tl::expected<void, std::string> move_over(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    return {};
}

// Fetches the window's stretch into the clip folder while a watcher turns a
// cancelled batch into a cancelled download.
tl::expected<cvt::vod::VodDownloadResult, Error> download_stretch(ClipContext& ctx, const fs::path& folder,
                                                                  const cvt::batch::ClipWindow& w) {
    const CancelWatcher watcher(ctx.state, ctx.app);
    vod::VodRequest req;
    req.stream = ctx.request.stream;
    req.destination = folder.string();
    req.quality = ctx.request.quality;
    req.mode = ctx.request.download_mode;
    req.from_ms = w.start_ms;
    req.to_ms = w.end_ms;
    return vod::fetch_twitch_vod(ctx.app, ctx.app.vod_download_state(), req);
}

}  // namespace

tl::expected<ffmpeg::MediaInfo, std::string> RecordingProbes::probe(const std::string& path) {
    const auto before = platform::file_stamp(path);
    if (before) {
        auto it = known_.find(path);
        if (it != known_.end() && it->second.stamp == *before) return it->second.info;
    }
    auto info = probe_batch_video(path);
    if (!info) return info;
    // A file that changed while it was read is probed again next time.
    if (before && platform::file_stamp(path) == before) known_[path] = Known{*before, *info};
    return info;
}

tl::expected<void, std::string> make_batch_clip(const tl::expected<fs::path, std::string>& folder_made,
                                                ClipContext& ctx) {
    if (!folder_made) return fail(folder_made.error());
    const fs::path& folder = *folder_made;
    BatchClipResult& clip = ctx.clips[ctx.index];
    const cvt::batch::BatchRequest& req = ctx.request;
    const cvt::batch::ClipWindow window{clip.start_ms, clip.end_ms};
    const std::uint64_t length = window.end_ms - window.start_ms;
    auto stage = [&](std::string_view text) { emit_batch_progress(ctx.progress, text, 0.0); };

    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    stage(kFindStage);
    auto recording = vod::lookup_cached_vod(ctx.app, req.stream.id, window.start_ms, window.end_ms);
    if (!recording) {
        stage(kDownloadStage);
        auto fetched = download_stretch(ctx, folder, window);
        // The batch keeps no partial stretch to resume: the download's own
        // word on it would not hold here.
        if (!fetched && fetched.error().kind == ErrorKind::cancelled) return fail("Descarga cancelada con el lote.");
        if (!fetched) return fail(std::move(fetched.error().text));
        recording = std::move(*fetched);
    }
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    const cvt::vod::VodMetadata& meta = recording->metadata;
    if (meta.video_id != req.stream.id) return fail(kOtherVodText);
    auto whole = ctx.recordings.probe(recording->path);
    if (!whole) return fail(whole.error());
    if (auto gap = cvt::batch::recording_shortfall(window, meta.origin_ms, meta.covers_ms, whole->duration_ms))
        return fail(*gap);

    // The cut: only the window, re-encoded once; everything after reads it.
    const fs::path source = folder / "origen.mp4";
    const fs::path source_part = platform::temporary_name(source, 0, ".mp4");
    stage(kTrimStage);
    const auto trim = cvt::batch::batch_trim_args(recording->path, window.start_ms - meta.origin_ms,
                                                  window.end_ms - meta.origin_ms, source_part.string());
    if (auto r = run_batch_trim(ctx.state, ctx.ffmpeg, trim, length, ctx.progress); !r) {
        remove_quietly(source_part);
        return r;
    }
    auto cut = probe_batch_video(source_part.string());
    if (!cut) return fail(cut.error());
    if (!cvt::batch::trim_length_fits(cut->duration_ms, length)) {
        remove_quietly(source_part);
        return fail(kTrimLengthText);
    }
    if (auto r = move_over(source_part, source); !r) return r;
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    const project::Template* layout = project::template_by_id(req.template_id);
    if (!layout) return fail(kUnknownTemplateText);

    std::vector<project::Rect> webcams;
    if (const std::uint32_t needed = layout->webcams_needed(); needed > 0) {
        stage(kWebcamStage);
        auto found = webcam::detect_webcam_candidates(ctx.app, source.string(), cut->width, cut->height);
        if (found) {
            for (const auto& p : *found) webcams.push_back(p.rect);
        } else {
            clip.warnings.push_back(kDetectorWarning + found.error());
        }
        if (auto c = check_batch_cancelled(ctx.state); !c) return c;
        if (webcams.size() < needed) clip.warnings.push_back(kMissingCamerasWarning);
    }

    auto tracks = project::tracks_from_template(*layout, cut->width, cut->height, length, webcams);
    if (!tracks) return fail(kLayoutFailedText + tracks.error().debug_text());
    project::Project laid_out;
    laid_out.tracks = std::move(*tracks);

    std::vector<project::TranscriptWord> words;
    std::vector<project::SilenceDto> silences;
    if (req.captions) {
        if (cut->audio_tracks.empty()) {
            clip.warnings.push_back(kNoAudioWarning);
        } else {
            stage(kTranscribeStage);
            auto heard = whisper::transcribe_clip_body(ctx.app, source.string(), req.language, req.model);
            if (heard) {
                words = std::move(heard->words);
                silences = std::move(heard->silences);
            } else if (heard.error().kind != ErrorKind::no_speech) {
                // No speech is no failure for a batch: the clip goes on without captions.
                return fail(std::move(heard.error().text));
            }
            if (auto c = check_batch_cancelled(ctx.state); !c) return c;
            if (words.empty()) clip.warnings.push_back(kNoWordsWarning);
        }
    }
    words = cvt::batch::fit_words_to_clip(std::move(words), length);

    const cvt::batch::ClipLook look{req.video_quality, req.captions, req.blurred_background, req.caption_grouping,
                                    req.caption_style};
    const auto request = cvt::batch::clip_export_request(source.string(), *cut, laid_out.to_dto(), length, words, look);
    const fs::path project_path = folder / "proyecto.cvtclip";
    const auto document = cvt::batch::assemble_batch_project(
        request, std::move(silences), cvt::batch::clip_vod_metadata(meta, window, source.string(), clip.title));
    if (auto r = save_batch_project(project_path, document); !r) return r;
    clip.project_path = project_path.string();
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    const fs::path video = folder / "clip.mp4";
    const fs::path video_part = platform::temporary_name(video, 0, ".mp4");
    stage(kExportStage);
    if (auto r = export_batch_clip(ctx.state, ctx.ffmpeg, ctx.encoder, request, video_part.string(), ctx.progress);
        !r) {
        remove_quietly(video_part);
        return r;
    }
    if (auto done = probe_batch_video(video_part.string()); !done) return fail(done.error());
    if (auto r = move_over(video_part, video); !r) return r;
    clip.video_path = video.string();
    return {};
}

}  // namespace cvt::app::batch

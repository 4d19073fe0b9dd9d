#include "batch/clip.h"

#include "batch/clip_project.h"
#include "batch/ffmpeg_lines.h"
#include "batch/run_files.h"
#include "batch/run_plan.h"
#include "platform/file_stamp.h"
#include "platform/reserved_file.h"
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

// The file FFmpeg writes a clip's media into until it is whole: a name beside
// the target taken exclusively, so nothing already there (a leftover, a
// planted link) is ever written through; gone with the guard unless it was
// put in place.
tl::expected<void, std::string> reserve_beside(platform::ReservedFile& part, const fs::path& target) {
    // Ends in .mp4: FFmpeg picks the container from the name.
    auto r = part.reserve([&](unsigned n) { return platform::temporary_name(target, n, ".mp4"); }, 0644);
    if (!r) return fail(std::move(r.error()));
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

void stage(ClipContext& ctx, std::string_view text) { emit_batch_progress(ctx.progress, text, 0.0); }

// The window's stretch from the library, else downloaded into the folder.
tl::expected<cvt::vod::VodDownloadResult, std::string> find_recording(ClipContext& ctx, const fs::path& folder,
                                                                      const cvt::batch::ClipWindow& window) {
    stage(ctx, kFindStage);
    auto recording = vod::lookup_cached_vod(ctx.app, ctx.request.stream.id, window.start_ms, window.end_ms);
    if (recording) return std::move(*recording);
    stage(ctx, kDownloadStage);
    auto fetched = download_stretch(ctx, folder, window);
    // The batch keeps no partial stretch to resume: the download's own
    // word on it would not hold here.
    if (!fetched && fetched.error().kind == ErrorKind::cancelled)
        return tl::unexpected(std::string("Descarga cancelada con el lote."));
    if (!fetched) return tl::unexpected(std::move(fetched.error().text));
    return std::move(*fetched);
}

// The recording is the batch's broadcast and covers the whole window.
tl::expected<void, std::string> check_recording(ClipContext& ctx, const cvt::vod::VodDownloadResult& recording,
                                                const cvt::batch::ClipWindow& window) {
    const cvt::vod::VodMetadata& meta = recording.metadata;
    if (meta.video_id != ctx.request.stream.id) return fail(kOtherVodText);
    auto whole = ctx.recordings.probe(recording.path);
    if (!whole) return fail(whole.error());
    if (auto gap = cvt::batch::recording_shortfall(window, meta.origin_ms, meta.covers_ms, whole->duration_ms))
        return fail(*gap);
    return {};
}

// Trims the window out of the recording into source, through a reserved
// temporary file so that a cut that fails or comes out short never takes its
// place, and one that is put there is on the disk first.
tl::expected<ffmpeg::MediaInfo, std::string> cut_window(ClipContext& ctx, const std::string& recording,
                                                        const cvt::vod::VodMetadata& meta,
                                                        const cvt::batch::ClipWindow& window, const fs::path& source) {
    const std::uint64_t length = window.end_ms - window.start_ms;
    platform::ReservedFile source_part;
    if (auto r = reserve_beside(source_part, source); !r) return tl::unexpected(std::move(r.error()));
    stage(ctx, kTrimStage);
    const auto trim = cvt::batch::batch_trim_args(recording, window.start_ms - meta.origin_ms,
                                                  window.end_ms - meta.origin_ms, source_part.path().string());
    if (auto r = run_batch_trim(ctx.state, ctx.ffmpeg, trim, length, ctx.progress); !r)
        return tl::unexpected(std::move(r.error()));
    auto cut = probe_batch_video(source_part.path().string());
    if (!cut) return cut;
    if (!cvt::batch::trim_length_fits(cut->duration_ms, length)) return tl::unexpected(std::string(kTrimLengthText));
    if (auto r = source_part.replace(source); !r) return tl::unexpected(std::move(r.error()));
    return cut;
}

// The cameras the layout asks for; finding fewer (or none) is a warning.
tl::expected<std::vector<project::Rect>, std::string> find_webcams(ClipContext& ctx, const project::Template& layout,
                                                                   const fs::path& source,
                                                                   const ffmpeg::MediaInfo& cut) {
    std::vector<project::Rect> webcams;
    const std::uint32_t needed = layout.webcams_needed();
    if (needed == 0) return webcams;
    BatchClipResult& clip = ctx.clips[ctx.index];
    stage(ctx, kWebcamStage);
    auto found = webcam::detect_webcam_candidates(ctx.app, source.string(), cut.width, cut.height);
    if (found) {
        for (const auto& p : *found) webcams.push_back(p.rect);
    } else {
        clip.warnings.push_back(kDetectorWarning + found.error());
    }
    if (auto c = check_batch_cancelled(ctx.state); !c) return tl::unexpected(std::move(c.error()));
    if (webcams.size() < needed) clip.warnings.push_back(kMissingCamerasWarning);
    return webcams;
}

struct Heard {
    std::vector<project::TranscriptWord> words;
    std::vector<project::SilenceDto> silences;
};

// The words for the captions, when asked for; a clip without audio or
// speech goes on without them.
tl::expected<Heard, std::string> hear_words(ClipContext& ctx, const fs::path& source, const ffmpeg::MediaInfo& cut) {
    Heard out;
    if (!ctx.request.captions) return out;
    BatchClipResult& clip = ctx.clips[ctx.index];
    if (cut.audio_tracks.empty()) {
        clip.warnings.push_back(kNoAudioWarning);
        return out;
    }
    stage(ctx, kTranscribeStage);
    auto heard = whisper::transcribe_clip_body(ctx.app, source.string(), ctx.request.language, ctx.request.model);
    if (heard) {
        out.words = std::move(heard->words);
        out.silences = std::move(heard->silences);
    } else if (heard.error().kind != ErrorKind::no_speech) {
        // No speech is no failure for a batch: the clip goes on without captions.
        return tl::unexpected(std::move(heard.error().text));
    }
    if (auto c = check_batch_cancelled(ctx.state); !c) return tl::unexpected(std::move(c.error()));
    if (out.words.empty()) clip.warnings.push_back(kNoWordsWarning);
    return out;
}

// Exports through a reserved temporary file and keeps the video only once it
// probes, flushed to the disk before it takes its name.
tl::expected<void, std::string> export_video(ClipContext& ctx, const output::ProjectExportRequest& request,
                                             const fs::path& video) {
    platform::ReservedFile video_part;
    if (auto r = reserve_beside(video_part, video); !r) return r;
    stage(ctx, kExportStage);
    if (auto r =
            export_batch_clip(ctx.state, ctx.ffmpeg, ctx.encoder, request, video_part.path().string(), ctx.progress);
        !r)
        return r;
    if (auto done = probe_batch_video(video_part.path().string()); !done) return fail(done.error());
    if (auto r = video_part.replace(video); !r) return r;
    ctx.clips[ctx.index].video_path = video.string();
    return {};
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

    if (auto c = check_batch_cancelled(ctx.state); !c) return c;
    auto recording = find_recording(ctx, folder, window);
    if (!recording) return fail(recording.error());
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;
    if (auto r = check_recording(ctx, *recording, window); !r) return r;

    // The cut: only the window, re-encoded once; everything after reads it.
    const fs::path source = folder / "origen.mp4";
    auto cut = cut_window(ctx, recording->path, recording->metadata, window, source);
    if (!cut) return fail(cut.error());
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    const project::Template* layout = project::template_by_id(req.template_id);
    if (!layout) return fail(kUnknownTemplateText);
    auto webcams = find_webcams(ctx, *layout, source, *cut);
    if (!webcams) return fail(webcams.error());
    auto tracks = project::tracks_from_template(*layout, cut->width, cut->height, length, *webcams);
    if (!tracks) return fail(kLayoutFailedText + tracks.error().debug_text());
    project::Project laid_out;
    laid_out.tracks = std::move(*tracks);

    auto heard = hear_words(ctx, source, *cut);
    if (!heard) return fail(heard.error());
    heard->words = cvt::batch::fit_words_to_clip(std::move(heard->words), length);

    const cvt::batch::ClipLook look{req.video_quality, req.captions, req.blurred_background, req.caption_grouping,
                                    req.caption_style};
    const auto request =
        cvt::batch::clip_export_request(source.string(), *cut, laid_out.to_dto(), length, heard->words, look);
    const fs::path project_path = folder / "proyecto.cvtclip";
    const auto document = cvt::batch::assemble_batch_project(
        request, std::move(heard->silences),
        cvt::batch::clip_vod_metadata(recording->metadata, window, source.string(), clip.title));
    if (auto r = save_batch_project(project_path, document); !r) return r;
    clip.project_path = project_path.string();
    if (auto c = check_batch_cancelled(ctx.state); !c) return c;

    return export_video(ctx, request, folder / "clip.mp4");
}

}  // namespace cvt::app::batch

/*
 * Fills in the export request, the recording metadata and the saved project of one clip by copying
 * values; no file is touched. clip_export_request has to run first, because assemble_batch_project
 * takes its fields from that request, which keeps the saved project in step with the exported
 * video. The metadata changed by clip_vod_metadata goes into the project as the last argument.
 */
#include "batch/clip_project.h"

#include <utility>

namespace cvt::batch {

output::ProjectExportRequest clip_export_request(const std::string& source_path, const ffmpeg::MediaInfo& source,
                                                 project::ProjectDto project, std::uint64_t length_ms,
                                                 const std::vector<project::TranscriptWord>& words,
                                                 const ClipLook& look) {
    output::ProjectExportRequest r;
    r.source_path = source_path;
    r.project = std::move(project);
    // The segment starts at 0 because its times count from the start of the clip's own file, not
    // from the broadcast.
    r.segments = {project::SegmentDto{0, length_ms}};
    for (const auto& t : source.audio_tracks)
        r.audio_tracks.push_back(output::AudioTrackDto{t.index, t.label, false, 0.0f});
    r.normalize = true;
    r.fps = source.fps;
    r.quality = look.video_quality;
    // The words are copied even when captions are off, so the project made from this request still
    // holds the transcript.
    for (const auto& w : words) r.caption_words.push_back(output::TranscriptionWordDto{w.start_ms, w.end_ms, w.text});
    r.caption_grouping = look.caption_grouping;
    r.captions_enabled = look.captions;
    r.output_size = "1080p";
    r.blurred_background = look.blurred_background;
    r.caption_style = look.caption_style;
    return r;
}

vod::VodMetadata clip_vod_metadata(vod::VodMetadata found, const ClipWindow& window, const std::string& media_path,
                                   const std::string& title) {
    // A window from 60000 to 90000 gives an origin of 60000 and a cover of 30000. The subtraction
    // relies on the end not lying before the start. Fields not set here stay as they were found.
    found.origin_ms = window.start_ms;
    found.covers_ms = window.end_ms - window.start_ms;
    found.media_path = media_path;
    found.title = title;
    return found;
}

projectfile::ProjectFile assemble_batch_project(const output::ProjectExportRequest& request,
                                                std::vector<project::SilenceDto> silences, vod::VodMetadata metadata) {
    projectfile::ProjectFile f;
    f.version = projectfile::kCurrentVersion;
    f.source_path = request.source_path;
    f.project = request.project;
    f.segments = request.segments;
    f.audio_tracks = request.audio_tracks;
    // This and the output size below are written out again instead of being read from the request,
    // so a change in clip_export_request has to be repeated here.
    f.normalize = true;
    f.fps = request.fps;
    for (const auto& w : request.caption_words)
        f.transcription_words.push_back(projectfile::SavedWordDto{w.start_ms, w.end_ms, w.text, false});
    f.silences = std::move(silences);
    f.captions_enabled = request.captions_enabled;
    f.blurred_background = request.blurred_background;
    f.vod_metadata = std::move(metadata);
    f.caption_grouping = request.caption_grouping;
    f.output_size = "1080p";
    f.caption_style = request.caption_style;
    return f;
}

}  // namespace cvt::batch

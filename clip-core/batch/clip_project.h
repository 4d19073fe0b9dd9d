#pragma once
// What one clip of a batch saves and exports: its export request, the
// project document made of the same values, and the recording's metadata as
// the clip's own source describes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/run_plan.h"
#include "captions/style_dto.h"
#include "ffmpeg/media_info.h"
#include "output/export_request.h"
#include "project/dto.h"
#include "project/segments.h"
#include "projectfile/project_file.h"
#include "vod/metadata.h"

namespace cvt::batch {

// The choices of the batch that every clip's export shares.
struct ClipLook {
    std::uint8_t video_quality = 23;
    bool captions = false;
    bool blurred_background = false;
    std::optional<captions::CaptionGroupingDto> caption_grouping;
    std::optional<captions::CaptionStyleDto> caption_style;
};

// The export of the whole clip: one segment over its length, every audio
// track of the source at full level, normalised, 1080×1920, no music.
output::ProjectExportRequest clip_export_request(const std::string& source_path, const ffmpeg::MediaInfo& source,
                                                 project::ProjectDto project, std::uint64_t length_ms,
                                                 const std::vector<project::TranscriptWord>& words,
                                                 const ClipLook& look);

// The found recording's metadata as it describes the clip's own source: it
// starts at the window's start, covers its length, lies at media_path and
// carries the moment's title.
vod::VodMetadata clip_vod_metadata(vod::VodMetadata found, const ClipWindow& window, const std::string& media_path,
                                   const std::string& title);

// The clip's project document, made of its export request: it opens in the
// editor as the clip was exported.
projectfile::ProjectFile assemble_batch_project(const output::ProjectExportRequest& request,
                                                std::vector<project::SilenceDto> silences, vod::VodMetadata metadata);

}  // namespace cvt::batch

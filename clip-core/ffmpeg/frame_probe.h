#pragma once
// Asking ffprobe where the main source's frames begin around the times an
// export cuts at, and reading its answer into FrameTimes. Only packet times
// are read (no picture is decoded), and only around each cut.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/export_request.h"
#include "output/frames.h"

namespace cvt::ffmpeg {

// The source times (ms) a clip export may cut at: its kept segments' and
// muted ranges' ends.
std::vector<std::uint64_t> cut_times(const output::ExportRequest& request);
// The same for a project export, and where each video item of the main
// source begins and ends in it, at the item's own edges and where a kept
// segment's end falls inside the item.
std::vector<std::uint64_t> cut_times(const output::ProjectExportRequest& request);

// The video stream's time base and the file's start as ffprobe's
// "-show_entries stream=time_base:format=start_time -of
// default=noprint_wrappers=1" prints them.
struct StreamClock {
    std::int64_t num = 0;
    std::int64_t den = 0;
    std::int64_t start_us = 0;  // FFmpeg counts times from here
};
std::optional<StreamClock> stream_clock_from_ffprobe(std::string_view text);

// What to ask around the cut times: "-read_intervals" text (file times,
// with the start added) and the stretches in which every frame is then
// listed (as FFmpeg's trim counts time).
struct FrameQuery {
    std::string intervals;
    std::vector<output::FrameTimes::Span> spans;
};
FrameQuery frame_query(std::vector<std::uint64_t> times_ms, const StreamClock& clock);

// FrameTimes from "-show_entries packet=pts,duration,flags -of csv=p=0"
// lines ("1001,1001,K__"); packets without a time or marked to be discarded
// are left out, and the last frame's end counts as a frame's start.
output::FrameTimes frame_times_from_ffprobe(std::string_view packets, const StreamClock& clock,
                                            std::vector<output::FrameTimes::Span> spans);

}  // namespace cvt::ffmpeg

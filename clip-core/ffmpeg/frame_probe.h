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

// The video stream's time base and the file's start, from the
// "stream,1/30000" and "format,0.000000" lines of ffprobe's answer to
// frame_probe_args (below) with the clock.
struct StreamClock {
    std::int64_t num = 0;
    std::int64_t den = 0;
    std::int64_t start_us = 0;  // FFmpeg counts times from here
};
std::optional<StreamClock> stream_clock_from_ffprobe(std::string_view text);

// What to ask around the cut times: "-read_intervals" text (file times, with
// `start_us`, the file's start as known or as guessed, added) and the
// stretches in which every frame is then listed (as FFmpeg's trim counts
// time), provided the file starts where it was taken to (answers_query).
struct FrameQuery {
    std::string intervals;
    std::vector<output::FrameTimes::Span> spans;
    std::int64_t start_us = 0;
    std::vector<output::FrameTimes::Span> asked;  // the intervals, in file times
};
FrameQuery frame_query(std::vector<std::uint64_t> times_ms, std::int64_t start_us);

// Whether the answer to `query` lists every frame of its spans in a file
// whose clock is `clock`: always when the file starts where the query took
// it to, and within a margin of that; otherwise the query is asked again
// with the right start.
bool answers_query(const FrameQuery& query, const StreamClock& clock);

// ffprobe's arguments for `query` on `input` (as ffprobe must be given it).
// The file is looked at once: with `with_clock`, the video stream's time
// base and the file's start come in the same answer as the packets, so the
// query is made before the start is known; without it, the packets alone.
std::vector<std::string> frame_probe_args(const FrameQuery& query, const std::string& input, bool with_clock);

// FrameTimes from the "packet,1001,1001,K__" lines of that answer (pts,
// duration, flags; lines of other sections are skipped); packets without a
// time or marked to be discarded are left out, and the last frame's end
// counts as a frame's start.
output::FrameTimes frame_times_from_ffprobe(std::string_view answer, const StreamClock& clock,
                                            std::vector<output::FrameTimes::Span> spans);

}  // namespace cvt::ffmpeg

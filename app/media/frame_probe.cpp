#include "media/frame_probe.h"

#include "ffmpeg/frame_probe.h"
#include "media/tools.h"
#include "platform/job.h"

namespace cvt::app::media {

namespace {

std::optional<std::string> run_ffprobe(const std::string& ffprobe, std::vector<std::string> args,
                                       const std::function<void(std::optional<platform::ChildRef>)>& share) {
    auto end = platform::run_job({.program = ffprobe,
                                  .args = std::move(args),
                                  .bound = platform::UntilCancel{},
                                  .out = platform::JobOutput::all(platform::kCapturedOutputBytes),
                                  .err = platform::JobOutput::tail(platform::kCapturedErrorBytes),
                                  .share = share});
    // A list cut short would leave frames out where they are taken as known.
    if (!end || !end->status.success() || end->out_overflowed) return std::nullopt;
    return std::move(end->out);
}

}  // namespace

output::FrameTimes probe_frame_times(const std::string& path, const std::vector<std::uint64_t>& times_ms,
                                     const std::function<void(std::optional<platform::ChildRef>)>& share) {
    if (times_ms.empty()) return {};
    const auto ffprobe = locate_tool("ffprobe");
    if (!ffprobe) return {};
    const std::string input = local_input(path);
    const auto header = run_ffprobe(*ffprobe,
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=time_base:format=start_time", "-of", "default=noprint_wrappers=1", input},
                                    share);
    const auto clock = header ? ffmpeg::stream_clock_from_ffprobe(*header) : std::nullopt;
    if (!clock) return {};
    auto query = ffmpeg::frame_query(times_ms, *clock);
    const auto packets =
        run_ffprobe(*ffprobe,
                    {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,duration,flags",
                     "-read_intervals", query.intervals, "-of", "csv=p=0", input},
                    share);
    if (!packets) return {};
    return ffmpeg::frame_times_from_ffprobe(*packets, *clock, std::move(query.spans));
}

}  // namespace cvt::app::media

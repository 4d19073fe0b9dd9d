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
    // Most files start at 0: the packets are asked for as if this one did, in
    // the same run that tells where it starts, so the export waits for one
    // ffprobe start instead of two.
    auto query = ffmpeg::frame_query(times_ms, 0);
    auto answer = run_ffprobe(*ffprobe, ffmpeg::frame_probe_args(query, input, true), share);
    const auto clock = answer ? ffmpeg::stream_clock_from_ffprobe(*answer) : std::nullopt;
    if (!clock) return {};
    if (!ffmpeg::answers_query(query, *clock)) {
        // A file that starts elsewhere (an MPEG-TS recording) is read again
        // where its cuts lie.
        query = ffmpeg::frame_query(times_ms, clock->start_us);
        answer = run_ffprobe(*ffprobe, ffmpeg::frame_probe_args(query, input, false), share);
        if (!answer) return {};
    }
    return ffmpeg::frame_times_from_ffprobe(*answer, *clock, std::move(query.spans));
}

}  // namespace cvt::app::media

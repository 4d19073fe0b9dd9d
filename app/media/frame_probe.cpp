#include "media/frame_probe.h"

#include <map>
#include <mutex>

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

// Where the files this process looked at start, so that a file exported
// again is read in one look even when it does not start at 0. Only a guess:
// each answer tells whether it held.
class KnownStarts {
public:
    std::int64_t of(const std::string& input) {
        std::lock_guard lk(m_);
        const auto it = starts_.find(input);
        return it == starts_.end() ? 0 : it->second;
    }
    void keep(const std::string& input, std::int64_t start_us) {
        std::lock_guard lk(m_);
        if (starts_.size() >= kMostFiles) starts_.clear();
        starts_[input] = start_us;
    }

private:
    static constexpr std::size_t kMostFiles = 64;
    std::mutex m_;
    std::map<std::string, std::int64_t> starts_;
};

KnownStarts& known_starts() {
    static KnownStarts starts;
    return starts;
}

}  // namespace

output::FrameTimes probe_frame_times(const std::string& path, const std::vector<std::uint64_t>& times_ms,
                                     const std::function<void(std::optional<platform::ChildRef>)>& share) {
    if (times_ms.empty()) return {};
    const auto ffprobe = locate_tool("ffprobe");
    if (!ffprobe) return {};
    const std::string input = local_input(path);
    // Most files start at 0: the packets are asked for as if this one did
    // (or where it started last time), in the same run that tells where it
    // starts, so the export waits for one ffprobe start instead of two.
    auto query = ffmpeg::frame_query(times_ms, known_starts().of(input));
    auto answer = run_ffprobe(*ffprobe, ffmpeg::frame_probe_args(query, input, true), share);
    const auto clock = answer ? ffmpeg::stream_clock_from_ffprobe(*answer) : std::nullopt;
    if (!clock) return {};
    known_starts().keep(input, clock->start_us);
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

#include "webcam/frame_pipe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/process.h"
#include "webcam/face.h"

namespace cvt::app::webcam {

std::vector<std::string> frame_args(const std::string& video_path) {
    using namespace cvt::webcam;
    return {"-hide_banner", "-loglevel", "error", "-i", video_path, "-an", "-vf",
            fmt::format("fps={}/{},scale={}:{}", kSampleNum, kSampleDen, kFrameWidth, kFrameHeight),
            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
}

tl::expected<PipeEnd, std::string> stream_frames(const std::string& ffmpeg, const std::string& video_path,
                                                 const std::function<void(std::span<const std::uint8_t>)>& on_frame) {
    // Error output is not read; /dev/null keeps it from ever blocking FFmpeg.
    platform::SpawnOptions opts;
    opts.pipe_stdout = true;
    opts.pipe_stderr = false;
    auto child = platform::Child::spawn(ffmpeg, frame_args(video_path), opts);
    if (!child) return tl::unexpected(child.error());
    platform::UniqueFd out = child->take_stdout();

    PipeEnd end;
    std::vector<std::uint8_t> frame(cvt::webcam::kFrameBytes);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = read(out.get(), frame.data() + filled, frame.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(std::string(std::strerror(errno)));  // the child is killed and reaped
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled == frame.size()) {
            on_frame(frame);
            ++end.frames;
            filled = 0;
        }
    }
    out.reset();
    auto status = child->wait();
    if (!status) return tl::unexpected(status.error());
    end.success = status->success();
    return end;
}

}  // namespace cvt::app::webcam

/*
 * Has FFmpeg sample and scale a video into raw RGB frames and hands them on through a callback.
 * The arguments and the reader's chunk size depend on the same frame constants and must change
 * together.
 */
#include "webcam/frame_pipe.h"

#include <fmt/format.h>

#include "media/ffmpeg_stream.h"
#include "webcam/face.h"

namespace cvt::app::webcam {

std::vector<std::string> frame_args(const std::string& video_path) {
    using namespace cvt::webcam;
    // The size is forced without keeping the aspect ratio, and rgb24 takes three bytes a pixel:
    // 640 x 360 x 3 = 691200 bytes for every frame, whatever the source's shape.
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-i",
            video_path,
            "-an",
            "-vf",
            fmt::format("fps={}/{},scale={}:{}", kSampleNum, kSampleDen, kFrameWidth, kFrameHeight),
            "-f",
            "rawvideo",
            "-pix_fmt",
            "rgb24",
            "-"};
}

tl::expected<PipeEnd, std::string> stream_frames(const std::string& ffmpeg, const std::string& video_path,
                                                 const std::function<void(std::span<const std::uint8_t>)>& on_frame) {
    media::StreamOptions opts;
    opts.chunk_bytes = cvt::webcam::kFrameBytes;
    opts.whole_chunks = true;
    opts.keep_errors = false;  // not read; /dev/null keeps it from ever blocking FFmpeg
    PipeEnd end;
    auto run = media::stream_ffmpeg(ffmpeg, frame_args(video_path), opts, [&](std::span<const std::uint8_t> frame) {
        on_frame(frame);
        ++end.frames;
        return true;
    });
    if (!run) return tl::unexpected(run.error().why);
    end.success = run->status.success();
    return end;
}

}  // namespace cvt::app::webcam

#pragma once
// FFmpeg's sampled frames, streamed from its standard output one at a time:
// memory stays at one frame whatever the length of the video.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace cvt::app::webcam {

// FFmpeg's arguments for 640x360 RGB frames at two per second.
std::vector<std::string> frame_args(const std::string& video_path);

struct PipeEnd {
    bool success = false;      // FFmpeg exited with status 0
    std::uint64_t frames = 0;  // whole frames handed over; a trailing partial one is dropped
};

// Runs FFmpeg and hands every whole frame to on_frame, in order, while FFmpeg
// is still decoding. Fails only when FFmpeg cannot be started or waited for
// (the system's text).
tl::expected<PipeEnd, std::string> stream_frames(const std::string& ffmpeg, const std::string& video_path,
                                                 const std::function<void(std::span<const std::uint8_t>)>& on_frame);

}  // namespace cvt::app::webcam

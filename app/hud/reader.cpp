/*
 * Streams the cropped strip of a video range out of FFmpeg and reduces each frame to a HudSample,
 * then spreads times over the samples and asks read_verdict for the reading. The strip's geometry
 * drives the FFmpeg arguments, the chunk size and the measuring, so all three must come from the
 * same strip.
 */
#include "hud/reader.h"

#include <vector>

#include "media/ffmpeg_stream.h"
#include "media/tools.h"

namespace cvt::app::hud {

namespace {

// What the reading's failures call the file the HUD is read from.
constexpr std::string_view kSourceWord = "vídeo";

}  // namespace

tl::expected<cvt::hud::HudReading, std::string> read_range(const std::string& path, std::uint64_t from_ms,
                                                           std::uint64_t to_ms, std::uint32_t width,
                                                           std::uint32_t height) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotInstalled));

    const cvt::hud::Strip f = cvt::hud::strip(width, height);
    const auto bands = cvt::hud::bands(f.h);

    media::StreamOptions opts;
    // One chunk is one frame, so the callback can pass its span straight to measure_frame.
    opts.chunk_bytes = f.bytes_per_frame();
    // A stream that ends mid-frame ends the reading there.
    opts.whole_chunks = true;
    std::vector<cvt::hud::HudSample> samples;
    auto end = media::stream_ffmpeg(*ffmpeg, cvt::hud::ffmpeg_args(path, from_ms, to_ms, f), opts,
                                    [&](std::span<const std::uint8_t> frame) {
                                        samples.push_back(cvt::hud::measure_frame(frame, f, bands));
                                        return true;
                                    });
    if (!end) return tl::unexpected(media::stream_failure_text(end.error(), "imagen", kSourceWord));
    // A failed exit is forgiven once any sample exists; a clean exit without samples goes on to
    // read_verdict with an empty list.
    if (!end->status.success() && samples.empty()) {
        return tl::unexpected(media::ffmpeg_could_not_read(kSourceWord, end->errors));
    }

    cvt::hud::spread_times(samples, from_ms, to_ms);
    return cvt::hud::read_verdict(samples, to_ms);
}

}  // namespace cvt::app::hud

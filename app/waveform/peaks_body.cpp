/*
 * Runs FFmpeg over a media file and feeds each chunk of its output to a peak scanner, so the audio
 * is reduced to buckets while it is still arriving. The bucket limit and the tool's location are
 * checked before any process starts. Only a run that reached its own end with success gives the
 * scanner's peaks.
 */
#include "waveform/peaks_body.h"

#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "waveform/peaks.h"

namespace cvt::app::waveform {

namespace {
constexpr const char* kReadFailed = "No se pudo leer el audio: ";
}

tl::expected<std::vector<float>, std::string> peaks_body(const std::string& path, std::uint64_t buckets) {
    if (buckets > cvt::waveform::kMaxBuckets) return tl::unexpected(std::string(cvt::waveform::kTooManyBucketsText));
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotBesideApp));

    media::StreamOptions opts;
    opts.keep_errors = false;  // it only ever explains an empty answer
    opts.deep_pipe = true;
    cvt::waveform::PeakScanner scanner(buckets);
    auto end =
        media::stream_ffmpeg(*ffmpeg, cvt::waveform::ffmpeg_args(path), opts, [&](std::span<const std::uint8_t> chunk) {
            // Nothing to show whatever the audio holds: spare the decoding.
            if (buckets == 0) return false;
            scanner.feed(chunk);
            return true;
        });
    if (!end) return tl::unexpected(kReadFailed + end.error().why);
    // With zero buckets the callback stops the stream at its first chunk, so that case ends in the
    // same empty list as a failed run.
    if (end->stopped || !end->status.success()) return std::vector<float>{};
    return scanner.peaks();
}

}  // namespace cvt::app::waveform

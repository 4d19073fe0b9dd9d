/*
 * Streams a file's sound from FFmpeg into a LevelMeter, chunk by chunk, and derives the loud
 * moments from the finished levels. The same callback sends progress whenever ProgressPace says it
 * is due. When FFmpeg fails without yielding a level, ffprobe is asked whether the file simply has
 * no sound, so that the user gets the fitting sentence.
 */
#include "loud_moments/scan.h"

#include <filesystem>

#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "platform/process.h"
#include "vod/progress.h"
#include "text/unicode_space.h"

namespace cvt::app::loud_moments {

namespace {

constexpr const char* kNoSoundText = "Este vídeo no tiene sonido, así que no hay nada que escuchar.";

void report(const App& app, const std::string& video_id, double percent, std::string stage) {
    vod::VodProgressPayload p;
    p.video_id = video_id;
    p.percent = percent;
    p.stage = std::move(stage);
    vod::emit_vod_progress(app, p);
}

}  // namespace

std::optional<bool> has_no_audio_stream(const std::string& path) {
    const auto ffprobe = media::locate_tool("ffprobe");
    if (!ffprobe) return std::nullopt;
    auto r = platform::run_captured(*ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
                                               "-of", "csv=p=0", media::local_input(path)});
    if (!r || !r->status.success()) return std::nullopt;
    // ffprobe prints an index for each audio stream, so blank output means there is none: "1\n"
    // gives false, "\n" gives true.
    return cvt::text::trim_start_of(r->out, " \t\r\n").empty();
}

tl::expected<std::vector<cvt::loud_moments::LoudMoment>, std::string> scan(const App& app, const std::string& path) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotInstalled));
    // Progress is keyed by the file name without folder or extension: /videos/abc.mp4 reports as
    // abc.
    const std::string video_id = std::filesystem::path(path).stem().string();

    media::StreamOptions opts;
    opts.deep_pipe = true;
    cvt::loud_moments::LevelMeter meter;
    cvt::loud_moments::ProgressPace pace;
    auto end = media::stream_ffmpeg(*ffmpeg, cvt::loud_moments::ffmpeg_args(path), opts,
                                    [&](std::span<const std::uint8_t> chunk) {
                                        meter.feed(chunk);
                                        if (auto minutes = pace.after(meter.analysed_ms())) {
                                            // The percentage stays at 0 while listening; only the
                                            // stage text, built from the minutes heard, moves on.
                                            report(app, video_id, 0.0, cvt::loud_moments::listening_stage(*minutes));
                                        }
                                        return true;
                                    });
    if (!end) return tl::unexpected(media::stream_failure_text(end.error(), "audio", "audio"));
    // The meter must be closed before levels() is read below.
    meter.finish();

    if (!end->status.success()) {
        // FFmpeg refuses an output without any stream before it reads a sample,
        // so a file without sound fails here; ffprobe tells it apart. Asking
        // only now spares every file with sound two more tool starts.
        if (meter.levels().empty() && has_no_audio_stream(path) == true) {
            // Reached only on a definite true: an empty optional does not equal true, so an
            // undecided probe falls through to FFmpeg's own error.
            return tl::unexpected(std::string(kNoSoundText));
        }
        return tl::unexpected(media::ffmpeg_could_not_read("audio", end->errors));
    }
    // A clean exit can still leave no levels, and that is answered as no sound too.
    if (meter.levels().empty()) return tl::unexpected(std::string(kNoSoundText));

    auto moments = cvt::loud_moments::moments(meter.levels());
    // Sent only on success; the error returns above never report 100.
    report(app, video_id, 100.0, cvt::loud_moments::final_stage(moments.size()));
    return moments;
}

}  // namespace cvt::app::loud_moments

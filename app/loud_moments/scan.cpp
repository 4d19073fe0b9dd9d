#include "loud_moments/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/utf8.h"
#include "media/tools.h"
#include "platform/process.h"
#include "vod/progress.h"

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
    auto r = platform::run_captured(
        *ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", media::local_input(path)});
    if (!r || !r->status.success()) return std::nullopt;
    return r->out.find_first_not_of(" \t\r\n") == std::string::npos;
}

tl::expected<std::vector<cvt::loud_moments::LoudMoment>, std::string> scan(const App& app,
                                                                                        const std::string& path) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));
    const std::string video_id = std::filesystem::path(path).stem().string();

    auto child = platform::Child::spawn(*ffmpeg, media::inputs_as_local_files(cvt::loud_moments::ffmpeg_args(path)));
    if (!child) return tl::unexpected("No se pudo arrancar FFmpeg: " + child.error());
    platform::UniqueFd stdout_fd = child->take_stdout();
    // The drain joins when it goes out of scope, before the child's guard
    // ends FFmpeg: every early return below ends FFmpeg itself first.
    auto stderr_drain = platform::PipeDrain::all(child->take_stderr());
    if (!stdout_fd) {
        child->kill_tree();
        return tl::unexpected(std::string("FFmpeg no devolvió audio."));
    }

    // A deeper pipe lets FFmpeg run on while this reader waits for a CPU.
    (void)::fcntl(stdout_fd.get(), F_SETPIPE_SZ, 1 << 20);

    cvt::loud_moments::LevelMeter meter;
    cvt::loud_moments::ProgressPace pace;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(stdout_fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            child->kill_tree();
            return tl::unexpected("Se cortó la lectura del audio: " + std::string(std::strerror(err)));
        }
        if (n == 0) break;
        meter.feed(std::span(chunk.data(), static_cast<std::size_t>(n)));
        if (auto minutes = pace.after(meter.analysed_ms())) {
            report(app, video_id, 0.0, cvt::loud_moments::listening_stage(*minutes));
        }
    }
    stdout_fd.reset();
    meter.finish();

    const auto status = child->wait();
    if (!status) return tl::unexpected("FFmpeg no terminó bien: " + status.error());
    stderr_drain.join();
    if (!status->success()) {
        // FFmpeg refuses an output without any stream before it reads a sample,
        // so a file without sound fails here; ffprobe tells it apart. Asking
        // only now spares every file with sound two more tool starts.
        if (meter.levels().empty() && has_no_audio_stream(path) == true) {
            return tl::unexpected(std::string(kNoSoundText));
        }
        const std::string excerpt = text::error_excerpt(stderr_drain.text());
        if (excerpt.empty()) return tl::unexpected(std::string("FFmpeg no pudo leer el audio."));
        return tl::unexpected("FFmpeg no pudo leer el audio: " + excerpt);
    }
    if (meter.levels().empty()) return tl::unexpected(std::string(kNoSoundText));

    auto moments = cvt::loud_moments::moments(meter.levels());
    report(app, video_id, 100.0, cvt::loud_moments::final_stage(moments.size()));
    return moments;
}

}  // namespace cvt::app::loud_moments

#include "hud/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "text/utf8.h"
#include "media/tools.h"
#include "platform/process.h"

namespace cvt::app::hud {

namespace {

enum class FrameRead { complete, end, error };

// Fills buf exactly; a stream that ends first (even mid-frame) is the end.
FrameRead read_frame(int fd, std::vector<std::uint8_t>& buf, int& err) {
    std::size_t filled = 0;
    while (filled < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + filled, buf.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return FrameRead::error;
        }
        if (n == 0) return FrameRead::end;
        filled += static_cast<std::size_t>(n);
    }
    return FrameRead::complete;
}

}  // namespace

tl::expected<cvt::hud::HudReading, std::string> read_range(const std::string& path, std::uint64_t from_ms,
                                                             std::uint64_t to_ms, std::uint32_t width,
                                                             std::uint32_t height) {
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No encuentro FFmpeg en esta instalación."));

    const cvt::hud::Strip f = cvt::hud::strip(width, height);
    const auto bands = cvt::hud::bands(f.h);

    auto child = platform::Child::spawn(*ffmpeg, media::inputs_as_local_files(cvt::hud::ffmpeg_args(path, from_ms, to_ms, f)));
    if (!child) return tl::unexpected("No se pudo arrancar FFmpeg: " + child.error());
    platform::UniqueFd stdout_fd = child->take_stdout();
    // The drain joins when it goes out of scope, before the child's guard
    // ends FFmpeg: every early return below ends FFmpeg itself first.
    auto stderr_drain = platform::PipeDrain::all(child->take_stderr());
    if (!stdout_fd) {
        child->kill_tree();
        return tl::unexpected(std::string("FFmpeg no devolvió imagen."));
    }

    std::vector<cvt::hud::HudSample> samples;
    std::vector<std::uint8_t> frame(f.bytes_per_frame());
    for (;;) {
        int err = 0;
        const FrameRead r = read_frame(stdout_fd.get(), frame, err);
        if (r == FrameRead::end) break;
        if (r == FrameRead::error) {
            child->kill_tree();
            return tl::unexpected("Se cortó la lectura del vídeo: " + std::string(std::strerror(err)));
        }
        samples.push_back(cvt::hud::measure_frame(frame, f, bands));
    }
    stdout_fd.reset();

    const auto status = child->wait();
    if (!status) return tl::unexpected("FFmpeg no terminó bien: " + status.error());
    stderr_drain.join();
    if (!status->success() && samples.empty()) {
        const std::string excerpt = text::error_excerpt(stderr_drain.text());
        if (excerpt.empty()) return tl::unexpected(std::string("FFmpeg no pudo leer el vídeo."));
        return tl::unexpected("FFmpeg no pudo leer el vídeo: " + excerpt);
    }

    cvt::hud::spread_times(samples, from_ms, to_ms);
    return cvt::hud::read_verdict(samples, to_ms);
}

}  // namespace cvt::app::hud

#include "waveform/peaks_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "media/tools.h"
#include "platform/process.h"
#include "waveform/peaks.h"

namespace cvt::app::waveform {

namespace {
constexpr const char* kReadFailed = "No se pudo leer el audio: ";
}

tl::expected<std::vector<float>, std::string> peaks_body(const std::string& path, std::uint64_t buckets) {
    if (buckets > cvt::waveform::kMaxBuckets) return tl::unexpected(std::string(cvt::waveform::kTooManyBucketsText));
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No se encontró FFmpeg junto a la aplicación"));

    // Its error output only ever explains an empty answer, so it is not kept.
    platform::SpawnOptions opts;
    opts.pipe_stderr = false;
    auto child = platform::Child::spawn(*ffmpeg, cvt::waveform::ffmpeg_args(path), opts);
    if (!child) return tl::unexpected(kReadFailed + child.error());
    if (buckets == 0) {
        // Nothing to show whatever the audio holds: spare the decoding.
        child->kill_tree();
        (void)child->wait();
        return std::vector<float>{};
    }
    platform::UniqueFd out = child->take_stdout();
    // A deeper pipe lets FFmpeg run on while this reader waits for a CPU.
    (void)::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);

    cvt::waveform::PeakScanner scanner(buckets);
    std::array<std::uint8_t, 64 * 1024> piece{};
    for (;;) {
        const ssize_t n = ::read(out.get(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            child->kill_tree();
            (void)child->wait();
            return tl::unexpected(kReadFailed + std::string(std::strerror(err)));
        }
        if (n == 0) break;
        scanner.feed(std::span(piece.data(), static_cast<std::size_t>(n)));
    }
    out.reset();

    const auto status = child->wait();
    if (!status) return tl::unexpected(kReadFailed + status.error());
    if (!status->success()) return std::vector<float>{};
    return scanner.peaks();
}

}  // namespace cvt::app::waveform

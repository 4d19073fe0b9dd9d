#include "mp4/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "io/unique_fd.h"
#include "json/writer.h"
#include "media/user_files.h"
#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "media/ffmpeg_runner.h"
#include "platform/process.h"
#include "vod/progress.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "text/utf8.h"
#include "text/lines.h"

namespace cvt::app::mp4 {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStage = "Rehaciendo el envoltorio";

// FFmpeg's complaint for the user: its last line, at most 300 characters.
std::string ffmpeg_reason(std::string_view err) { return text::last_error_line(err, 300); }

}  // namespace

std::string missing_file_text(const std::string& path) { return std::string(media::kMissingFileText) + path; }

bool exists(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> unreadable_text(const std::string& path) {
    // Without blocking, and only ever one byte: a special file is not waited on.
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    int err = fd ? 0 : errno;
    struct stat st {};
    if (!err && ::fstat(fd.get(), &st) != 0) err = errno;
    if (!err && !S_ISREG(st.st_mode)) return media::not_regular_text(path);
    if (!err) {
        // A regular-looking file of the kernel's (/proc) says 0 bytes and
        // reads otherwise, or fails to read: none is a video to check.
        unsigned char byte = 0;
        const ssize_t n = ::pread(fd.get(), &byte, 1, 0);
        if (n < 0) err = errno;
        if (n > 0 && st.st_size == 0) return media::not_regular_text(path);
    }
    if (!err) return std::nullopt;
    return fmt::format("No se pudo leer el archivo {}: {}", path, std::strerror(err));
}

cvt::mp4::Mp4Check check_file(const std::string& path) {
    cvt::mp4::FileSource f(path);
    const auto length = f.length();
    if (!f.is_open() || !length) return cvt::mp4::unreadable_check();
    return cvt::mp4::check(f, *length, path);
}

tl::expected<std::string, std::string> rewrap(App& app, const std::string& path) {
    // Asked through a link, the repair replaces the file the link names and
    // the link stays; a link whose file is gone names nothing to repair.
    auto file = media::output_file(path, {});
    if (!file) return tl::unexpected(std::move(file.error()));
    if (!exists(file->string())) return tl::unexpected(missing_file_text(path));
    const fs::path source = std::move(*file);
    mode_t mode = 0644;
    std::uint64_t total = 0;
    {
        cvt::mp4::FileSource f(source);
        const auto length = f.length();
        total = length.value_or(0);
        // Another container keeps its own format: rebuilding it as MP4 would
        // put MP4 content under its name.
        if (f.is_open() && length && !cvt::mp4::is_iso_bmff(f, *length, source)) {
            return tl::unexpected(std::string(kNotMp4));
        }
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }

    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotInstalled));

    // Copies of repairs whose editor was killed; this one's is written next.
    platform::remove_dead_temporaries_of(source);
    // The copy takes the original's place, so it takes its permissions too.
    // Until it has passed the check its name says it is unfinished, and which
    // editor writes it; it ends in .mp4 so FFmpeg writes an MP4.
    platform::ReservedFile rewrapped;
    if (auto r = rewrapped.reserve([&](unsigned n) { return platform::temporary_name(source, n, ".mp4"); }, mode); !r) {
        return tl::unexpected("FFmpeg no pudo rehacer el archivo: " + r.error());
    }
    const std::string video_id = text::utf8_lossy(fs::path(path).filename().string());

    // Every stream, not FFmpeg's pick of one per kind: a second audio track or
    // a subtitle track must survive. Data streams (a timecode track) cannot be
    // copied into an MP4 and would fail the whole repair; the muxer writes the
    // timecode anew from the video's own.
    auto run =
        media::run_ffmpeg(
            *ffmpeg, {.args = {"-v", "error", "-y", "-i", source.string(), "-map", "0", "-map", "-0:d", "-c", "copy",
                               "-progress", "pipe:1", "-nostats", rewrapped.path().string()},
                      .on_progress =
                          [&](std::string_view line) {
                              const auto written = cvt::mp4::total_size_of_line(line);
                              if (!written) return;
                              vod::emit_vod_progress(
                                  app, vod::VodProgressPayload{video_id, cvt::mp4::repair_percent(*written, total),
                                                               *written, total, 0, 0, std::string(kStage)});
                          },
                      .share = {}});
    if (!run && run.error().step == media::FfmpegFault::Step::wait)
        return tl::unexpected(media::ffmpeg_wait_failed(run.error().why));
    if (!run) return tl::unexpected(media::ffmpeg_start_failed(run.error().why));
    if (!run->status.success()) {
        rewrapped.remove();
        std::string tail;
        for (const auto& line : run->error_tail) tail.append(line).push_back('\n');
        const std::string reason = ffmpeg_reason(tail);
        if (reason.empty()) return tl::unexpected(std::string("FFmpeg no pudo rehacer el archivo y no dijo por qué."));
        return tl::unexpected("FFmpeg no pudo rehacer el archivo: " + reason);
    }

    if (!cvt::mp4::playable(cvt::mp4::inspect_wrapper(rewrapped.path()))) {
        rewrapped.remove();
        return tl::unexpected(std::string(
            "El archivo rehecho sigue sin poder reproducirse, así que se ha descartado y el original está intacto."));
    }
    if (auto r = rewrapped.replace(source); !r) {
        return tl::unexpected("No se pudo poner el arreglado en su sitio: " + r.error());
    }
    return path;
}

}  // namespace cvt::app::mp4

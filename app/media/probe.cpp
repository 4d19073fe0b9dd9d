/*
 * Asks ffprobe for a media file's streams and format as JSON and parses the answer into MediaInfo.
 */
#include "media/probe.h"

#include <filesystem>

#include <fmt/format.h>

#include "media/tools.h"
#include "media/user_files.h"
#include "platform/job.h"

namespace cvt::app::media {

tl::expected<std::optional<MediaInfo>, std::string> probe_media(
    const std::string& path, const std::function<void(std::optional<platform::ChildRef>)>& share) {
    auto ffprobe = locate_tool("ffprobe");
    // Without ffprobe the answer is an empty optional, not an error: callers must check for both.
    if (!ffprobe) return std::optional<MediaInfo>();
    std::error_code ec;
    // Checked first so that a missing file gets its own sentence, not ffprobe's general one. With
    // ec, a failed check counts as missing instead of throwing.
    if (!std::filesystem::exists(path, ec)) return tl::unexpected(std::string(kMissingFileText) + path);
    // Local work on the user's file, which ends with it: no time bound.
    auto run = platform::run_job(
        {.program = *ffprobe,
         .args = {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", local_input(path)},
         .bound = platform::UntilCancel{},
         .share = share});
    if (!run) return tl::unexpected(fmt::format("No se pudo ejecutar ffprobe: {}", run.error()));
    if (!run->status.success()) return tl::unexpected(std::string("ffprobe no pudo leer el archivo"));
    auto info = ffmpeg::media_info_from_ffprobe(run->out);
    if (!info) return tl::unexpected(info.error());
    return std::optional<MediaInfo>(std::move(*info));
}

}  // namespace cvt::app::media

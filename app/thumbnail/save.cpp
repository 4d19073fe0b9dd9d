#include "thumbnail/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "thumbnail/thumbnail.h"
#include "project/sizes.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "text/lines.h"

namespace cvt::app::thumbnail {

namespace {

namespace fs = std::filesystem;

}  // namespace

tl::expected<std::optional<std::string>, std::string> save(App& app, const std::string& data_base64,
                                                           const std::string& target_id) {
    const project::ThumbnailTarget* target = project::thumbnail_target_by_id(target_id);
    if (!target) return tl::unexpected(cvt::thumbnail::unknown_target_text(target_id));
    auto image = cvt::thumbnail::decode_image(data_base64);
    if (!image) return tl::unexpected(image.error());
    // Known before the user is asked where to save.
    const auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotInstalled));

    const auto chosen =
        app.dialogs().save_file({platform::FileFilter{"Imagen JPEG", {"jpg", "jpeg"}}},
                                cvt::thumbnail::proposed_name(target->id, target->width, target->height));
    if (!chosen) return std::optional<std::string>{};
    if (chosen->empty() || chosen->find('\0') != std::string::npos) {
        return tl::unexpected("Ruta no válida: " + *chosen);
    }
    const fs::path target_path(*chosen);
    auto fail = [](const std::string& why) { return tl::unexpected("No se pudo guardar la miniatura: " + why); };

    // The page may send any image its canvas makes (PNG by default); the
    // platforms want a JPEG of the target's exact size.
    auto input = media::write_temp_file("miniatura", "", *image);
    if (!input) return fail(input.error());
    platform::ReservedFile output;
    platform::remove_dead_temporaries(target_path.parent_path());
    auto reserved = output.reserve([&](unsigned n) { return platform::temporary_name(target_path, n); }, 0644);
    if (!reserved) return fail(reserved.error());
    const std::string scale_filter = fmt::format("scale={}:{}", target->width, target->height);
    auto r = platform::run_captured(
        *ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", input->path().string(), "-vf", scale_filter, "-frames:v", "1",
                  "-c:v", "mjpeg", "-q:v", "2", "-f", "image2", "-update", "1", output.path().string()});
    if (!r) return fail(r.error());
    if (!r->status.success()) {
        // FFmpeg names the files it was given: ours are internal, so the user
        // reads of the image and of the file they chose instead.
        std::string err = text::last_error_line(r->err);
        for (auto [internal, shown] : {std::pair{input->path().string(), std::string("la imagen")},
                                       std::pair{output.path().string(), *chosen}}) {
            for (auto at = err.find(internal); at != std::string::npos; at = err.find(internal, at + shown.size()))
                err.replace(at, internal.size(), shown);
        }
        if (err.empty()) return fail("FFmpeg terminó con el código " + std::to_string(r->status.code));
        return fail(err);
    }
    if (auto placed = output.replace(target_path); !placed) return fail(placed.error());
    return std::optional<std::string>(*chosen);
}

}  // namespace cvt::app::thumbnail

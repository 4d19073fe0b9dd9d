/*
 * Turns the page's base64 image into a file at a place the user picks. Target and image are
 * settled first, then the dialog's answer is checked and resolved to the real file, and only then
 * is anything on disk touched. Each step returns early with the user's text, so a failed check
 * leaves the disk as it was.
 */
#include "thumbnail/save.h"

#include <filesystem>

#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "project/sizes.h"
#include "thumbnail/thumbnail.h"

namespace cvt::app::thumbnail {

tl::expected<std::optional<std::string>, std::string> save(App& app, const std::string& data_base64,
                                                           const std::string& target_id,
                                                           const media::ProjectMedia& project_media) {
    const project::ThumbnailTarget* target = project::thumbnail_target_by_id(target_id);
    if (!target) return tl::unexpected(cvt::thumbnail::unknown_target_text(target_id));
    auto image = cvt::thumbnail::decode_image(data_base64);
    if (!image) return tl::unexpected(image.error());

    const auto chosen =
        app.dialogs().save_file({platform::FileFilter{"Imagen JPEG", {"jpg", "jpeg"}}},
                                cvt::thumbnail::proposed_name(target->id, target->width, target->height));
    // Dismissing the dialog is a success without a path, so the caller must not show it as an
    // error.
    if (!chosen) return std::optional<std::string>{};
    // A path with a NUL inside would be cut short at that byte by the system calls, naming another
    // file than the one chosen.
    if (chosen->empty() || chosen->find('\0') != std::string::npos) {
        return tl::unexpected("Ruta no válida: " + *chosen);
    }
    // Through a link, the file it names is written and the link stays.
    auto file = media::output_file(*chosen, project_media);
    if (!file) return tl::unexpected(std::move(file.error()));
    if (auto missing = media::missing_folder_reason(*file))
        return tl::unexpected("No se pudo guardar la miniatura: " + *missing + ".");
    // The page drew the JPEG at the target's size: its bytes are the
    // thumbnail, and a re-encode would only lose quality.
    const std::filesystem::path target_path = std::move(*file);
    platform::remove_dead_temporaries_of(target_path);
    auto written = platform::write_file_safely(
        target_path, *image, {[&](unsigned n) { return platform::temporary_name(target_path, n); }, 0644});
    if (!written) return tl::unexpected("No se pudo guardar la miniatura: " + written.error().message());
    // Answers the path as the user chose it, which differs from target_path when the choice was a
    // link.
    return std::optional<std::string>(*chosen);
}

}  // namespace cvt::app::thumbnail

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "commands/answers.h"
#include "media/user_files.h"
#include "projectfile/document_io.h"
#include "projectfile/project_file.h"
#include "shell/fonts.h"

namespace cvt::app {

namespace {

// The `project` argument of save_project. The channel's text may repeat a
// key inside the document; as with any parsed JSON object the last value
// counts.
struct ProjectFileArg {
    cvt::projectfile::ProjectFile file;
};

const std::vector<platform::FileFilter>& project_filters() {
    static const std::vector<platform::FileFilter> filters{{"Proyecto de Corvanta", {"cvtclip"}}};
    return filters;
}

}  // namespace

}  // namespace cvt::app

namespace cvt::json {
template <>
struct Codec<app::ProjectFileArg> {
    static void read(const Value& v, app::ProjectFileArg& out, const Ctx& c) {
        Ctx last_wins = c;
        last_wins.last_wins = true;
        Codec<projectfile::ProjectFile>::read(v, out.file, last_wins);
    }
};
}  // namespace cvt::json

namespace cvt::app::cmd {

Answer save_project(App& app, const Args& args) {
    auto file = args.get<ProjectFileArg>("project").file;
    auto path = args.opt<std::string>("path");
    // Measured before the user is asked where: a document that opening
    // would refuse is never written, under any name.
    const std::string bytes = cvt::projectfile::write_project_file(file);
    const media::ProjectMedia own{.source = std::move(file.source_path),
                                  .images = std::move(file.image_sources),
                                  .music = file.music ? std::move(file.music->path) : std::string()};
    file = {};
    if (auto refusal = cvt::projectfile::save_refusal(bytes)) return reject(std::move(*refusal));
    if (!path) {
        path = app.dialogs().save_file(project_filters(), "proyecto.cvtclip");
        if (!path) return ok_null();
    }
    // The rename of a save would put a regular file in the place of a FIFO,
    // a socket or a device node the user named by mistake, or in the place
    // of the very video the project edits. A link the user saves through
    // stays a link: the project it names is the one written.
    auto written = media::output_file(*path, own);
    if (!written) return reject(std::move(written.error()));
    if (auto missing = media::missing_folder_reason(*written)) return reject("No se pudo guardar: " + *missing + ".");
    if (auto saved = projectfile::save_document(written->string(), bytes); !saved) {
        return reject("No se pudo guardar: " + saved.error());
    }
    return ok(*path);
}

Answer open_project(App& app, const Args& args) {
    auto path = args.opt<std::string>("path");
    if (!path) {
        path = app.dialogs().open_file(project_filters());
        if (!path) return ok_null();
    }
    // Opened before anything else: what is measured is what is read.
    auto opened = media::open_regular(*path);
    if (!opened && (opened.error() == ENODEV || opened.error() == EISDIR))
        return reject(media::not_regular_text(*path));
    if (opened && opened->size > cvt::projectfile::kMaxProjectBytes) {
        return reject(fmt::format("El proyecto es demasiado grande para abrirlo ({} MB).",
                                  (opened->size + (1u << 20) - 1) >> 20));
    }
    auto text = opened ? projectfile::read_document_text(std::move(opened->fd), cvt::projectfile::kMaxProjectBytes)
                       : projectfile::read_document_text(*path);
    if (!text) return reject("No se pudo leer el proyecto: " + text.error());
    if (auto refusal = cvt::projectfile::element_refusal(*text)) return reject(std::move(*refusal));
    auto file = cvt::projectfile::read_project_file(*text);
    // What follows holds the project's paths a few times over; the text is
    // not among them.
    *text = std::string();
    if (!file) return reject("El archivo no es un proyecto válido: " + file.error());
    if (auto refusal = cvt::projectfile::version_refusal(*file)) return reject(std::move(*refusal));

    // Opening a project is the user's choice of the media it names.
    app.media_grants().grant(file->source_path);
    for (const auto& m : file->image_sources) app.media_grants().grant(m);
    shell::grant_title_fonts(app.media_grants(), file->project);
    auto missing = projectfile::missing_files({file->source_path});
    auto missing_images = projectfile::missing_files(file->image_sources);
    missing.insert(missing.end(), std::make_move_iterator(missing_images.begin()),
                   std::make_move_iterator(missing_images.end()));

    return ok(OpenedProject{*path, std::move(*file), std::move(missing)});
}

}  // namespace cvt::app::cmd

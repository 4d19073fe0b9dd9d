/*
 * Exposes the project rules to the page: catalogues of templates, sizes and platform zones, and
 * edits on segments or whole projects. No project is kept between calls: the page sends the
 * project or segments it holds and takes the changed version from the answer. Input is read into
 * DTOs, handed to the project module and answered or rejected. The one effect on app state is the
 * font grant in project_apply.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "commands/answers.h"
#include "project/catalog.h"
#include "project/dto.h"
#include "project/op_dto.h"
#include "project/operations.h"
#include "project/segment_dto.h"
#include "project/segments.h"
#include "project/sizes.h"
#include "project/templates.h"
#include "project/zones.h"
#include "shell/fonts.h"

namespace cvt::app::cmd {

// The catalogue entries are copied into owning strings, in catalogue order; webcams_needed is
// computed per template.
Answer list_templates(App&, const Args&) {
    std::vector<TemplateRow> rows;
    for (const auto& t : project::templates())
        rows.push_back({std::string(t.id), std::string(t.name), std::string(t.summary), t.webcams_needed()});
    return ok(rows);
}

Answer apply_template(App&, const Args& args) {
    auto id = args.get<std::string>("id");
    auto width = args.get<std::uint32_t>("sourceWidth");
    auto height = args.get<std::uint32_t>("sourceHeight");
    auto duration = args.get<std::uint64_t>("durationMs");
    auto webcam_dtos = args.get<std::vector<project::RectDto>>("webcams");
    std::vector<project::Rect> webcams;
    webcams.reserve(webcam_dtos.size());
    // Converted one by one in the order received, so the position of each webcam in the page's
    // list is kept for the template.
    for (const auto& r : webcam_dtos) webcams.push_back(project::Rect::from_dto(r));
    auto done = project::apply_template(id, width, height, duration, webcams);
    if (!done) return reject(std::move(done.error()));
    return ok(*done);
}

Answer list_output_sizes(App&, const Args&) {
    std::vector<OutputSizeRow> rows;
    for (const auto& s : project::output_sizes())
        rows.push_back({std::string(s.id), std::string(s.label), s.width, s.height,
                        std::string(project::orientation_word(s.orientation)), project::canvas_width(s.orientation),
                        project::canvas_height(s.orientation)});
    return ok(rows);
}

// Lists only the targets of one orientation. An unknown word is rejected with the word itself
// appended, while a known orientation that has no targets gives an empty list.
Answer list_thumbnail_targets(App&, const Args& args) {
    auto word = args.get<std::string>("orientation");
    auto orientation = project::read_orientation(word);
    if (!orientation) return reject(std::string(project::kUnknownOrientationText) + word);
    std::vector<ThumbnailTargetRow> rows;
    for (const auto& t : project::thumbnail_targets()) {
        if (t.orientation != *orientation) continue;
        rows.push_back({std::string(t.id), std::string(t.label), t.width, t.height,
                        std::string(project::orientation_word(t.orientation))});
    }
    return ok(rows);
}

Answer apply_cut(App&, const Args& args) {
    auto segments = args.get<std::vector<project::SegmentDto>>("segments");
    auto start = args.get<std::uint64_t>("cutStartMs");
    auto end = args.get<std::uint64_t>("cutEndMs");
    auto cut = project::apply_cut_segments(std::move(segments), start, end);
    if (!cut) return reject(std::move(cut.error()));
    return ok(*cut);
}

// Changes no segments: it answers what word_cut_bounds works out from the word's span, the
// silences and the source duration. Cutting is the job of apply_cut.
Answer cut_word(App&, const Args& args) {
    auto segments = args.get<std::vector<project::SegmentDto>>("segments");
    auto start = args.get<std::uint64_t>("startMs");
    auto end = args.get<std::uint64_t>("endMs");
    auto silences = args.get<std::vector<project::SilenceDto>>("silences");
    auto duration = args.get<std::uint64_t>("sourceDurationMs");
    auto cut = project::word_cut_bounds(std::move(segments), start, end, silences, duration);
    if (!cut) return reject(std::move(cut.error()));
    return ok(*cut);
}

Answer project_magnets(App&, const Args& args) {
    auto dto = args.get<project::ProjectDto>("project");
    auto except = args.opt<std::string>("exceptId");
    // magnets takes a pointer to the id to leave out, or null to leave out none. The pointer
    // refers to the local optional, which outlives the call.
    auto points = project::Project::from_dto(std::move(dto)).magnets(except ? &*except : nullptr);
    return ok(points);
}

// Applies the list of ops to the project sent and answers with the resulting project. If
// project_apply fails, the handler returns before the grant, so a refused list of ops opens no
// font files.
Answer project_apply(App& app, const Args& args) {
    auto dto = args.get<project::ProjectDto>("project");
    auto ops = args.get<std::vector<project::OpDto>>("ops");
    auto done = project::project_apply(std::move(dto), std::move(ops));
    if (!done) return reject(std::move(done.error()));
    // A saved layout brings its titles back with the fonts they were made in.
    shell::grant_title_fonts(app.media_grants(), *done);
    return ok(*done);
}

// op_catalog_json already returns a finished answer, so it is not wrapped in ok(); the two
// write_platform functions below work the same way.
Answer project_op_catalog(App&, const Args&) { return project::op_catalog_json(); }

Answer list_platform_zones(App&, const Args& args) {
    auto word = args.get<std::string>("platform");
    auto platform = project::read_platform(word);
    // The word is read here and refused with its own text before any zone is looked up.
    if (!platform) return reject("Plataforma desconocida: " + word);
    return project::write_platform_zones(project::platform_zones(*platform));
}

Answer check_platform_overlaps(App&, const Args& args) {
    auto dto = args.get<project::ProjectDto>("project");
    auto platform = args.get<std::string>("platform");
    auto width = args.get<std::uint32_t>("canvasWidth");
    auto height = args.get<std::uint32_t>("canvasHeight");
    // The platform goes on as the raw word, unlike in list_platform_zones, so a refusal of it can
    // only come back through rows.error().
    auto rows = project::platform_overlaps(std::move(dto), platform, width, height);
    if (!rows) return reject(std::move(rows.error()));
    return project::write_platform_overlaps(*rows);
}

}  // namespace cvt::app::cmd

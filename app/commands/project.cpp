#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "project/segment_dto.h"

namespace cvt::app::cmd {

Answer list_templates(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer apply_template(App&, const Args& args) {
    (void)args.get<std::string>("id");
    (void)args.get<std::uint32_t>("sourceWidth");
    (void)args.get<std::uint32_t>("sourceHeight");
    (void)args.get<std::uint64_t>("durationMs");
    (void)args.get<std::vector<project::RectDto>>("webcams");
    return pending();
}

Answer list_output_sizes(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer list_thumbnail_targets(App&, const Args& args) {
    (void)args.get<std::string>("orientation");
    return pending();
}

Answer apply_cut(App&, const Args& args) {
    (void)args.get<std::vector<project::SegmentDto>>("segments");
    (void)args.get<std::uint64_t>("cutStartMs");
    (void)args.get<std::uint64_t>("cutEndMs");
    return pending();
}

Answer cut_word(App&, const Args& args) {
    (void)args.get<std::vector<project::SegmentDto>>("segments");
    (void)args.get<std::uint64_t>("startMs");
    (void)args.get<std::uint64_t>("endMs");
    (void)args.get<std::vector<project::SilenceDto>>("silences");
    (void)args.get<std::uint64_t>("sourceDurationMs");
    return pending();
}

Answer project_magnets(App&, const Args& args) {
    (void)args.get<project::ProjectDto>("project");
    (void)args.opt<std::string>("exceptId");
    return pending();
}

Answer project_apply(App&, const Args& args) {
    (void)args.get<project::ProjectDto>("project");
    (void)args.get<std::vector<Opaque<"OpDto">>>("ops");
    return pending();
}

Answer project_op_catalog(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer list_platform_zones(App&, const Args& args) {
    (void)args.get<std::string>("platform");
    return pending();
}

Answer check_platform_overlaps(App&, const Args& args) {
    (void)args.get<project::ProjectDto>("project");
    (void)args.get<std::string>("platform");
    (void)args.get<std::uint32_t>("canvasWidth");
    (void)args.get<std::uint32_t>("canvasHeight");
    return pending();
}

}  // namespace cvt::app::cmd

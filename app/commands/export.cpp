#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "platform/child_ref.h"
#include "states.h"
#include <mutex>

namespace cvt::app::cmd {

Answer export_clip(App&, const Args& args) {
    (void)args.get<Opaque<"ExportRequest">>("request");
    return pending();
}

Answer export_project(App&, const Args& args) {
    (void)args.get<Opaque<"ProjectExportRequest">>("request");
    return pending();
}

Answer cancel_export(App& app, const Args&) {
    auto* st = app.state<ExportState>();
    std::lock_guard lk(st->m);
    if (!st->child) return ok(false);
    platform::kill_process(st->child->pid);
    st->child.reset();
    return ok(true);
}

}  // namespace cvt::app::cmd

#include <mutex>

#include "commands.h"
#include "media/export_body.h"
#include "output/export_request.h"
#include "platform/child_ref.h"
#include "states.h"

namespace cvt::app::cmd {

Answer export_clip(App& app, const Args& args) {
    auto request = args.get<output::ExportRequest>("request");
    auto path = media::export_clip_body(app, request);
    if (!path) return reject(path.error());
    return ok(*path);
}

Answer export_project(App& app, const Args& args) {
    auto request = args.get<output::ProjectExportRequest>("request");
    auto path = media::export_project_body(app, request);
    if (!path) return reject(path.error());
    return ok(*path);
}

Answer cancel_export(App& app, const Args&) {
    ExportState& st = app.export_state();
    std::lock_guard lk(st.m);
    if (!st.child) return ok(false);
    // The export sees the mark once its FFmpeg has ended and answers the
    // cancel instead of an FFmpeg failure (and tries no other encoder).
    platform::kill_process_tree(st.child->pid);
    st.cancelled = true;
    st.child.reset();
    return ok(true);
}

}  // namespace cvt::app::cmd

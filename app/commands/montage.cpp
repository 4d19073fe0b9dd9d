/*
 * Runs a montage batch and lets a second command cancel it while the first is still waiting. The
 * two meet in app.montage_state(), whose mutex guards running, cancel and child.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "batch/request.h"
#include "batch/run.h"
#include "commands.h"
#include "project/dto.h"
#include "platform/child_ref.h"
#include "states.h"
#include <mutex>

namespace cvt::app::cmd {

Answer montage_batch(App& app, const Args& args) {
    const auto request = args.get<cvt::batch::BatchRequest>("request");
    auto result = batch::run_montage_batch(app, request);
    if (!result) return reject(result.error());
    return ok(*result);
}

Answer cancel_montage_batch(App& app, const Args&) {
    MontageState& st = app.montage_state();
    std::lock_guard lk(st.m);
    if (!st.running) return ok(false);
    // Set even when no child is running, so a batch caught between two steps is marked too. True
    // means the cancel was requested, not that the batch has ended.
    st.cancel = true;
    // Killed under the lock, so the batch cannot start its next step meanwhile.
    if (st.child) platform::kill_process_tree(st.child->pid);
    return ok(true);
}

}  // namespace cvt::app::cmd

/*
 * Serialises a progress payload through its field table and emits the text as an event.
 */
#include "vod/progress.h"

namespace cvt::app::vod {

std::string vod_progress_json(const VodProgressPayload& p) { return json::to_json(p); }

void emit_vod_progress(const app::App& app, const VodProgressPayload& p) {
    app.emit("vod://progress", vod_progress_json(p));
}

}  // namespace cvt::app::vod

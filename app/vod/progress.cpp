#include "vod/progress.h"

#include "json/writer.h"

namespace cvt::app::vod {

std::string vod_progress_json(const VodProgressPayload& p) {
    json::Writer w;
    w.begin_object();
    w.key("video_id");
    w.string(p.video_id);
    w.key("percent");
    w.f64(p.percent);
    w.key("downloaded_bytes");
    w.u64(p.downloaded_bytes);
    w.key("total_bytes");
    w.u64(p.total_bytes);
    w.key("bytes_per_second");
    w.u64(p.bytes_per_second);
    w.key("eta_seconds");
    w.u64(p.eta_seconds);
    w.key("stage");
    w.string(p.stage);
    w.end_object();
    return w.take();
}

void emit_vod_progress(const app::App& app, const VodProgressPayload& p) { app.emit("vod://progress", vod_progress_json(p)); }

}  // namespace cvt::app::vod

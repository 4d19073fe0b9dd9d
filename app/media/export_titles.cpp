/*
 * Writes each title text of a plan to a temporary file, then runs FFmpeg once so that its error
 * output tells how wide the titles are.
 */
#include "media/export_titles.h"

#include "platform/process.h"

namespace cvt::app::media {

tl::expected<ExportTitles, std::string> export_titles(const std::string& ffmpeg, const output::OutputPlan& plan) {
    ExportTitles t;
    for (const auto& text : ffmpeg::title_texts(plan)) {
        auto file = write_temp_file("title", ".txt", text);
        if (!file) return tl::unexpected(file.error());
        t.files.emplace(text, file->path().string());
        // The path is read before the move; unless the result owned the file, it would be gone
        // after this pass.
        t.guards.push_back(std::move(*file));
    }
    const auto looks = ffmpeg::title_looks(plan);
    const auto args = ffmpeg::title_measure_args(looks, t.files);
    if (args.empty()) return t;
    // One frame of 16x16 pixels: as short a run as the trial encodes.
    auto run = platform::run_captured(ffmpeg, args);
    if (run && run->status.success()) t.widths = ffmpeg::read_title_widths(looks, run->err);
    return t;
}

}  // namespace cvt::app::media

#pragma once
// The child processes of a batch montage and the state around them: the
// trim of a moment's window and the export of a finished clip (FFmpeg with
// its progress on "montage://progress" and the end of its error output),
// a cancel that kills the running FFmpeg at once, the one retry on the
// processor's encoder, and the watcher that turns a cancelled batch into a
// cancelled range download.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "batch/request.h"
#include "ffmpeg/encoder.h"
#include "output/export_request.h"
#include "platform/process.h"
#include "states.h"

namespace cvt::app::batch {

using cvt::batch::BatchClipResult;
using cvt::batch::BatchProgress;
using ffmpeg::EncoderKind;

inline constexpr std::string_view kProgressEvent = "montage://progress";
inline constexpr std::string_view kBatchCancelled = "Lote cancelado.";
inline constexpr std::string_view kFfmpegStartFailedText = "No se pudo iniciar FFmpeg: {}";
inline constexpr std::string_view kFfmpegWaitFailedText = "No se pudo esperar a FFmpeg: {}";
inline constexpr std::string_view kTrimStage = "Recortando el momento…";
inline constexpr std::string_view kExportStage = "Exportando MP4…";

// Where one clip's events go: the application, the clip's title, its place
// in the batch and the clip count. Read only while the clip runs.
struct ProgressContext {
    const App* app = nullptr;
    std::string title;
    std::size_t index = 0;
    std::size_t total = 0;
};

// Sends "montage://progress" to every window; a lost event never stops the batch.
void emit_batch_progress(const ProgressContext& ctx, std::string_view stage, double percent,
                         const std::optional<BatchClipResult>& result = std::nullopt);

// kBatchCancelled when the user has asked to cancel the running batch
// (the flag read under the state's lock).
tl::expected<void, std::string> check_batch_cancelled(MontageState& st);

// Every end of a batch that had set `running`: a child still in the slot is
// killed (its whole process group) and reaped, and `running` cleared, all
// under the lock. `cancel` keeps its value until the next batch starts.
void finish_montage_batch(MontageState& st);

// Which progress reader follows FFmpeg's standard output.
enum class ProgressReader { Trim, Export };

// Thread bodies on FFmpeg's standard output: "out_time_us=" lines become
// events with the stage text and at most 99 %. Read to the end whatever
// arrives (over-long or non-UTF-8 lines included), keeping at most one
// bounded line at a time.
void batch_trim_progress(platform::UniqueFd out, const ProgressContext& ctx, std::uint64_t total_ms);
void batch_export_progress(platform::UniqueFd out, const ProgressContext& ctx, std::uint64_t total_ms);

// Thread body on FFmpeg's error output: the last 12 lines joined with "\n"
// (empty when FFmpeg wrote nothing). Read to the end; what is kept is bounded.
std::string batch_stderr_tail(platform::UniqueFd err);

// The common run of a batch FFmpeg child. The child sits in the state's slot
// while it runs; its end is polled under the lock every 100 ms, so a cancel
// (which kills under the same lock) never overlaps the poll. Both pipes are
// read on threads of their own. Answers kBatchCancelled for a cancelled
// batch, kFfmpegStartFailedText, kFfmpegWaitFailedText,
// "FFmpeg no terminó el clip: {tail}", or a graph file's error.
tl::expected<void, std::string> run_batch_ffmpeg(MontageState& st, const std::string& ffmpeg,
                                                 const std::vector<std::string>& args, std::uint64_t total_ms,
                                                 const ProgressContext& ctx, ProgressReader reader);

// The trim (arguments from cvt::batch::batch_trim_args), with "Recortando
// el momento…" progress against `total_ms`.
tl::expected<void, std::string> run_batch_trim(MontageState& st, const std::string& ffmpeg,
                                               const std::vector<std::string>& args, std::uint64_t total_ms,
                                               const ProgressContext& ctx);

// One export run with the given encoder: the plan, the optional caption
// file as its subtitles, the graph and FFmpeg with "Exportando MP4…".
tl::expected<void, std::string> run_batch_export(MontageState& st, const output::ProjectExportRequest& request,
                                                 const std::string& output_path,
                                                 const std::optional<std::string>& caption_file,
                                                 const std::string& ffmpeg, const ProgressContext& ctx,
                                                 EncoderKind encoder);

// The clip's export: the segment check, the caption file, the run with the
// batch's encoder and, when a graphics encoder failed and the batch is not
// cancelled, one more run with libx264 whose result alone counts.
tl::expected<void, std::string> export_batch_clip(MontageState& st, const std::string& ffmpeg, EncoderKind encoder,
                                                  const output::ProjectExportRequest& request,
                                                  const std::string& output_path, const ProgressContext& ctx);

// Runs beside one clip's range download until `finished` is set: every
// 100 ms, while the batch is cancelled, it cancels the download (its flag,
// and its yt-dlp tree killed).
void batch_cancel_watcher(const std::atomic<bool>& finished, MontageState& st, App& app);

// batch_cancel_watcher on a thread of its own from its making; when it goes,
// `finished` is set and the thread joined, however the download beside it
// ended.
class CancelWatcher {
public:
    CancelWatcher(MontageState& st, App& app);
    ~CancelWatcher();
    CancelWatcher(const CancelWatcher&) = delete;
    CancelWatcher& operator=(const CancelWatcher&) = delete;

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace cvt::app::batch

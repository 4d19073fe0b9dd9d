/*
 * Runs FFmpeg for the clips of a batch and makes its runs answer to a cancel. An export checks the
 * segments, writes the captions, composes a plan and turns it into arguments; from there it shares
 * one FFmpeg run with the trim. MontageState ties the threads together: its mutex guards the
 * cancel flag, the running flag and the slot with the current child. That slot lets another thread
 * kill a child which the run itself still reaps. CancelWatcher carries the same flag over to a
 * download, which has no child in the slot.
 */
#include "batch/batch.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "batch/ffmpeg_lines.h"
#include "ffmpeg/project_graph.h"
#include "media/captions_file.h"
#include "media/export_titles.h"
#include "media/ffmpeg_runner.h"
#include "media/tools.h"
#include "output/plan.h"
#include "output/timeline.h"
#include "project/model.h"
#include "project/segments.h"
#include "vod/download_state.h"
#include "ffmpeg/progress.h"

namespace cvt::app::batch {

namespace {

using namespace std::chrono_literals;
using Done = tl::expected<void, std::string>;

// The watcher's pause between two looks at the flag, and so also roughly how long its destructor
// may wait for the thread.
constexpr auto kPollInterval = 100ms;
// An "out_time_us=" line with the largest 64-bit value has 32 bytes; a
// longer line is nothing the progress reader could use.
constexpr std::size_t kMaxProgressLineBytes = 256;

Done cancelled() { return tl::unexpected(std::string(kBatchCancelled)); }

// Common to both ways progress arrives. Lines that carry no output time are passed over without an
// event.
void progress_line(std::string_view line, const ProgressContext& ctx, std::uint64_t total_ms, std::string_view stage) {
    // The lines that come through media::run_ffmpeg are not bounded here beforehand, unlike those
    // of read_progress.
    if (line.size() > kMaxProgressLineBytes) return;
    auto us = ffmpeg::progress_time_us(line);
    if (!us) return;
    emit_batch_progress(ctx, stage, ffmpeg::progress_percent(*us, total_ms));
}

void read_progress(platform::UniqueFd out, const ProgressContext& ctx, std::uint64_t total_ms, std::string_view stage) {
    if (!out) return;
    // A cut line is read but not parsed, since a number missing its last digits would give a false
    // time. Reading on to the end keeps FFmpeg from blocking on a full pipe.
    platform::read_bounded_lines(out.get(), kMaxProgressLineBytes, [&](std::string_view line, bool cut) {
        if (!cut) progress_line(line, ctx, total_ms, stage);
    });
}

}  // namespace

void emit_batch_progress(const ProgressContext& ctx, std::string_view stage, double percent,
                         const std::optional<BatchClipResult>& result) {
    // A context without an application makes the run silent, not a failure.
    if (!ctx.app) return;
    BatchProgress p;
    p.index = ctx.index;
    p.total = ctx.total;
    p.title = ctx.title;
    p.stage = std::string(stage);
    p.percent = percent;
    p.result = result;
    ctx.app->emit(kProgressEvent, cvt::batch::write_batch_progress_json(p));
}

// An error here means "cancelled", so callers that write !check_batch_cancelled(st) are asking
// whether the batch has been cancelled.
tl::expected<void, std::string> check_batch_cancelled(MontageState& st) {
    std::lock_guard lk(st.m);
    if (st.cancel) return cancelled();
    return {};
}

void finish_montage_batch(MontageState& st) {
    std::lock_guard lk(st.m);
    if (st.child) {
        // The run that started it owns and reaps it; until then its pid
        // cannot be reused, so the kill reaches only that child's group.
        platform::kill_process_tree(st.child->pid);
        // The run that owned this child later finds the slot empty, or holding another pid, and
        // leaves it alone.
        st.child.reset();
    }
    st.running = false;
}

void batch_trim_progress(platform::UniqueFd out, const ProgressContext& ctx, std::uint64_t total_ms) {
    read_progress(std::move(out), ctx, total_ms, kTrimStage);
}

void batch_export_progress(platform::UniqueFd out, const ProgressContext& ctx, std::uint64_t total_ms) {
    read_progress(std::move(out), ctx, total_ms, kExportStage);
}

// A line cut at the bound is kept as well, as its remaining part may still explain the failure. A
// null descriptor gives an empty text.
std::string batch_stderr_tail(platform::UniqueFd err) {
    cvt::batch::StderrTail tail;
    if (!err) return {};
    platform::read_bounded_lines(err.get(), cvt::batch::StderrTail::kMaxLineBytes,
                                 [&](std::string_view line, bool) { tail.push(line); });
    return tail.joined();
}

// Blocks until FFmpeg has ended. The cancel flag is looked at three times: before the start, when
// the child enters the slot, and after the end.
tl::expected<void, std::string> run_batch_ffmpeg(MontageState& st, const std::string& ffmpeg,
                                                 const std::vector<std::string>& args, std::uint64_t total_ms,
                                                 const ProgressContext& ctx, ProgressReader reader) {
    if (auto c = check_batch_cancelled(st); !c) return c;
    const std::string_view stage = reader == ProgressReader::Trim ? kTrimStage : kExportStage;
    // The pid this run put in the slot, kept so that its release can tell its own child from
    // someone else's.
    std::optional<pid_t> mine;
    auto run = media::run_ffmpeg(
        ffmpeg, {.args = args,
                 .on_progress = [&](std::string_view line) { progress_line(line, ctx, total_ms, stage); },
                 .share =
                     [&](std::optional<platform::ChildRef> child) {
                         // Called with a child to fill the slot and with none to release it.
                         // Holding the state's lock keeps both steps apart from the kill in
                         // finish_montage_batch.
                         std::lock_guard lk(st.m);
                         if (!child) {
                             // Released only if it still holds this run's child: the slot may have
                             // been emptied or taken over in the meantime.
                             if (st.child && st.child->pid == mine) st.child.reset();
                             return;
                         }
                         // A slot still holding a child from before is let go:
                         // that child has an owner of its own.
                         mine = child->pid;
                         st.child = child;
                         // A cancel between the check above and now found no
                         // child to end.
                         if (st.cancel) platform::kill_process_tree(child->pid);
                     }});
    // Failures to prepare or start are answered before the flag is read again, because no kill of
    // a running child can have caused them.
    if (!run && run.error().step == media::FfmpegFault::Step::prepare) return tl::unexpected(run.error().why);
    if (!run && run.error().step == media::FfmpegFault::Step::start)
        return tl::unexpected(fmt::format(kFfmpegStartFailedText, run.error().why));

    // Must come before the result is judged: a killed FFmpeg ends without success, and the user
    // would be told of a failed clip instead of a cancelled batch. A run that finished well is
    // also answered as cancelled if the flag is set by now.
    if (auto c = check_batch_cancelled(st); !c) return c;
    if (!run) return tl::unexpected(fmt::format(kFfmpegWaitFailedText, run.error().why));
    // A non-zero end is not an error of media::run_ffmpeg, so it is told apart here. The tail
    // limits how much of FFmpeg's output enters the message.
    if (!run->status.success()) {
        cvt::batch::StderrTail tail;
        for (const auto& line : run->error_tail) tail.push(line);
        return tl::unexpected(fmt::format("FFmpeg no terminó el clip: {}", tail.joined()));
    }
    return {};
}

tl::expected<void, std::string> run_batch_trim(MontageState& st, const std::string& ffmpeg,
                                               const std::vector<std::string>& args, std::uint64_t total_ms,
                                               const ProgressContext& ctx) {
    return run_batch_ffmpeg(st, ffmpeg, args, total_ms, ctx, ProgressReader::Trim);
}

// Composes its plan anew on each call, so a second call with another encoder gets a plan made for
// that encoder.
tl::expected<void, std::string> run_batch_export(MontageState& st, const output::ProjectExportRequest& request,
                                                 const std::string& output_path,
                                                 const std::optional<std::string>& caption_file,
                                                 const std::string& ffmpeg, const ProgressContext& ctx,
                                                 EncoderKind encoder) {
    // Asked here too, so that a cancelled batch does not spend time on the plan and the title
    // files.
    if (auto c = check_batch_cancelled(st); !c) return c;
    auto plan = output::compose_output(request, output_path, encoder);
    if (!plan) return tl::unexpected(plan.error());
    if (caption_file) plan->captions_path = *caption_file;
    plan->x264_preset = media::x264_preset();

    // The title files live until FFmpeg has ended.
    auto titles = media::export_titles(ffmpeg, *plan);
    if (!titles) return tl::unexpected(titles.error());
    auto args = ffmpeg::build_project_graph(*plan, titles->files, titles->widths);
    if (!args) return tl::unexpected(args.error().text());

    // Measured on the composed tracks, not on the source, because FFmpeg's output time runs along
    // the finished file.
    const std::uint64_t total_ms = output::OutputTimeline(plan->tracks).duration_ms();
    return run_batch_ffmpeg(st, ffmpeg, *args, total_ms, ctx, ProgressReader::Export);
}

// The plan composed here serves only to place the captions in time. run_batch_export makes its
// own, while the caption file is written once and used by both attempts.
tl::expected<void, std::string> export_batch_clip(MontageState& st, const std::string& ffmpeg, EncoderKind encoder,
                                                  const output::ProjectExportRequest& request,
                                                  const std::string& output_path, const ProgressContext& ctx) {
    auto kept = project::validate_segments(request.segments);
    if (!kept) return tl::unexpected(project::cut_selection_refusal(kept.error()));
    // The file leaves out the gaps between items: the captions follow it.
    auto laid = output::compose_output(request, output_path, encoder);
    if (!laid) return tl::unexpected(laid.error());
    const output::OutputTimeline timeline(laid->tracks);
    auto captions = media::write_captions_file(
        request.captions_enabled, output::transcript_of(request.caption_words), *kept, request.caption_grouping,
        request.caption_style, [&](std::uint64_t from, std::uint64_t to) { return timeline.map(from, to); });
    if (!captions) return tl::unexpected(captions.error());
    std::optional<std::string> caption_path;
    // Two levels of answer: an error has already returned above, and an empty success means there
    // is no caption file to burn in, so the path stays unset.
    if (*captions) caption_path = (*captions)->path().string();

    auto first = run_batch_export(st, request, output_path, caption_path, ffmpeg, ctx, encoder);
    // With the processor's encoder there is nothing left to fall back on. With a graphics encoder,
    // whatever made the first run fail leads to the second, not only encoder errors.
    if (first || !ffmpeg::is_gpu(encoder)) return first;
    // A cancelled batch is no encoder fault: its answer stands.
    if (auto c = check_batch_cancelled(st); !c) return first;
    // The graphics card failed; the processor's encoder has no stage of its
    // own and only its result counts.
    return run_batch_export(st, request, output_path, caption_path, ffmpeg, ctx, EncoderKind::Libx264);
}

void batch_cancel_watcher(const std::atomic<bool>& finished, MontageState& st, App& app) {
    if (finished.load()) return;
    for (;;) {
        // Repeated on each round while the flag is set, so a download that gets going after the
        // cancel is stopped as well.
        if (!check_batch_cancelled(st)) vod::cancel_vod_download(app.vod_download_state());
        std::this_thread::sleep_for(kPollInterval);
        if (finished.load()) return;
    }
}

// The thread reads finished_ through this, so that member must stay declared before thread_ to be
// initialised first, and the object must not be copied or moved.
CancelWatcher::CancelWatcher(MontageState& st, App& app)
    : thread_([this, &st, &app] { batch_cancel_watcher(finished_, st, app); }) {}

CancelWatcher::~CancelWatcher() {
    // Set before the join, which would otherwise never return: the loop ends only on this flag,
    // even for a cancelled batch.
    finished_ = true;
    thread_.join();
}

}  // namespace cvt::app::batch

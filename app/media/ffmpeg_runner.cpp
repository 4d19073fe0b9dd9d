/*
 * Runs FFmpeg for an export and turns what it writes into progress events and, on failure, one
 * sentence. run_ffmpeg rewrites the arguments, starts the job, waits for it and gives back the
 * exit status with the last error lines; a failing exit status is not a fault at that level.
 * run_ffmpeg_with_progress builds on it with two callbacks, one that turns output lines into
 * percentages and one that keeps the child in the export state under that state's lock, and then
 * judges the status.
 */
#include "media/ffmpeg_runner.h"
#include "media/tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "platform/job.h"
#include "text/unicode_space.h"
#include "ffmpeg/progress.h"
#include "text/lines.h"

namespace cvt::app::media {

namespace {
constexpr std::string_view kExportEvent = "export://progress";
constexpr std::string_view kEndedOddlyText = "FFmpeg terminó de forma inesperada: {}";
// A line of the error tail is kept up to this many bytes: an output without
// line breaks cannot make the message grow without bound.
constexpr std::size_t kErrorLineBytes = 4096;
}  // namespace

std::string progress_json(const ProgressPayload& p) { return json::to_json(p); }

tl::expected<void, std::string> emit_progress(const app::App& app, std::string_view event, ProgressPayload p) {
    app.emit(event, progress_json(p));
    return {};
}

void emit_export_done(const app::App& app) { (void)emit_progress(app, kExportEvent, {100.0, "Listo"}); }

tl::expected<GraphOnFile, std::string> move_graph_to_file(const std::vector<std::string>& args,
                                                          std::optional<int> ffmpeg_major) {
    GraphOnFile r;
    r.args = args;
    auto it = std::find(r.args.begin(), r.args.end(), "-filter_complex");
    if (it == r.args.end()) return r;
    // A last argument has no value after it, so this check must come before std::next(it) is read.
    if (std::next(it) == r.args.end())
        return tl::unexpected(std::string("FFmpeg recibió -filter_complex sin un grafo"));
    auto file = write_temp_file("filter", ".ffgraph", *std::next(it));
    if (!file) return tl::unexpected(file.error());
    // "-/option" (value read from a file) arrived with FFmpeg 7; older ones
    // only know the script option.
    *it = ffmpeg_major && *ffmpeg_major < 7 ? "-filter_complex_script" : "-/filter_complex";
    *std::next(it) = file->path().string();
    // The script lives as long as this result, so a caller must hold it until FFmpeg has ended.
    r.script = std::move(*file);
    return r;
}

tl::expected<FfmpegEnd, FfmpegFault> run_ffmpeg(const std::string& ffmpeg, FfmpegJob job) {
    using Step = FfmpegFault::Step;
    // Only a graph needs to know the version (the option's form changed).
    const bool has_graph = std::find(job.args.begin(), job.args.end(), "-filter_complex") != job.args.end();
    // Kept to the end of the function, past the wait, because it owns the script file FFmpeg
    // reads. job.args stays as the caller gave it for the error lines below.
    auto moved =
        move_graph_to_file(inputs_as_local_files(job.args), has_graph ? ffmpeg_major_version(ffmpeg) : std::nullopt);
    if (!moved) return tl::unexpected(FfmpegFault{Step::prepare, moved.error()});

    // Both pipes drain on threads of their own the whole time: FFmpeg blocks
    // as soon as a pipe it writes to is full.
    std::mutex tail_m;
    // Declared before the job and so destroyed after it: the error handler holds references to the
    // deque and its mutex.
    std::deque<std::string> tail;
    // A line of 5000 bytes is cut at 4096; when byte 4096 continues a character begun at 4095, the
    // cut moves back to 4095 and the whole character is left out.
    auto keep_error_line = [&](std::string_view line) {
        // Lines come valid; the cut falls between characters.
        std::size_t cut = std::min(line.size(), kErrorLineBytes);
        while (cut < line.size() && cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        std::lock_guard lk(tail_m);
        tail.emplace_back(line.substr(0, cut));
        if (tail.size() > kErrorTailLines) tail.pop_front();
    };
    // Stands in when the caller gave no handler, so that the drain has something to call for each
    // line.
    std::function<void(std::string_view)> on_progress = [](std::string_view) {};
    if (job.on_progress) on_progress = std::move(job.on_progress);
    auto started = platform::Job::start({.program = ffmpeg,
                                         .args = moved->args,
                                         .bound = platform::UntilCancel{},
                                         .out = platform::JobOutput::each_line(std::move(on_progress)),
                                         .err = platform::JobOutput::each_line(keep_error_line),
                                         .share = std::move(job.share)});
    if (!started) return tl::unexpected(FfmpegFault{Step::start, started.error()});
    auto end = started->wait();
    if (!end) return tl::unexpected(FfmpegFault{Step::wait, end.error()});
    FfmpegEnd r;
    r.status = end->status;
    std::lock_guard lk(tail_m);
    for (auto& line : tail) r.error_tail.push_back(inputs_as_given(std::move(line), job.args));
    return r;
}

tl::expected<void, std::string> run_ffmpeg_with_progress(const app::App& app, app::ExportState& state,
                                                         const std::string& ffmpeg,
                                                         const std::vector<std::string>& args, std::uint64_t total_ms,
                                                         EncoderKind encoder) {
    (void)emit_progress(app, kExportEvent, {0.0, fmt::format("Codificando con {}…", ffmpeg::encoder_name(encoder))});

    // The child this run put in the slot. On clearing it is compared with the slot's pid, so that
    // a child stored there by another run stays.
    std::optional<pid_t> mine;
    auto run = run_ffmpeg(
        ffmpeg, {.args = args,
                 .on_progress =
                     [&](std::string_view line) {
                         auto us = ffmpeg::progress_time_us(line);
                         if (!us) return;
                         // The event carries the unrounded value and the sentence the rounded one:
                         // 42.6 goes out as percent 42.6 with "Exportando… 43%".
                         const double pct = ffmpeg::progress_percent(*us, total_ms);
                         (void)emit_progress(
                             app, kExportEvent,
                             {pct, fmt::format("Exportando… {}%", static_cast<long long>(std::nearbyint(pct)))});
                     },
                 .share =
                     [&](std::optional<platform::ChildRef> child) {
                         std::lock_guard lk(state.m);
                         if (child) {
                             mine = child->pid;
                             state.child = child;
                         } else if (state.child && state.child->pid == mine) {
                             state.child.reset();
                         }
                     }});
    if (!run) {
        switch (run.error().step) {
            case FfmpegFault::Step::prepare: return tl::unexpected(std::move(run.error().why));
            case FfmpegFault::Step::start:
                return tl::unexpected(fmt::format("No se pudo lanzar FFmpeg: {}", run.error().why));
            case FfmpegFault::Step::wait: return tl::unexpected(fmt::format(kEndedOddlyText, run.error().why));
        }
    }
    if (run->status.success()) return {};
    // A kill (the export's cancel) counts as exit code 1.
    const int code = run->status.signal != 0 ? 1 : run->status.code;
    // Only the newest line is searched for a message. With no line at all after a kill, code is 1
    // and the sentence reads "FFmpeg falló con código 1".
    std::string last = run->error_tail.empty() ? std::string() : text::last_error_line(run->error_tail.back());
    if (!last.empty()) return tl::unexpected(std::move(last));
    return tl::unexpected(fmt::format("FFmpeg falló con código {}", code));
}

}  // namespace cvt::app::media

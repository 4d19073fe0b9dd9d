#include "media/ffmpeg_runner.h"
#include "media/tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/process.h"
#include "text/unicode_space.h"
#include "ffmpeg/progress.h"
#include "text/lines.h"

namespace cvt::app::media {

namespace {
constexpr std::string_view kExportEvent = "export://progress";
constexpr std::string_view kEndedOddlyText = "FFmpeg terminó de forma inesperada: {}";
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
    if (std::next(it) == r.args.end())
        return tl::unexpected(std::string("FFmpeg recibió -filter_complex sin un grafo"));
    auto file = write_temp_file("filter", ".ffgraph", *std::next(it));
    if (!file) return tl::unexpected(file.error());
    // "-/option" (value read from a file) arrived with FFmpeg 7; older ones
    // only know the script option.
    *it = ffmpeg_major && *ffmpeg_major < 7 ? "-filter_complex_script" : "-/filter_complex";
    *std::next(it) = file->path().string();
    r.script = std::move(*file);
    return r;
}

tl::expected<void, std::string> run_ffmpeg_with_progress(const app::App& app, app::ExportState& state,
                                                         const std::string& ffmpeg,
                                                         const std::vector<std::string>& args, std::uint64_t total_ms,
                                                         EncoderKind encoder) {
    (void)emit_progress(app, kExportEvent, {0.0, fmt::format("Codificando con {}…", ffmpeg::encoder_name(encoder))});

    // Only a graph needs to know the version (the option's form changed).
    const bool has_graph = std::find(args.begin(), args.end(), "-filter_complex") != args.end();
    auto moved =
        move_graph_to_file(inputs_as_local_files(args), has_graph ? ffmpeg_major_version(ffmpeg) : std::nullopt);
    if (!moved) return tl::unexpected(moved.error());

    auto child = platform::Child::spawn(ffmpeg, moved->args);
    if (!child) return tl::unexpected(fmt::format("No se pudo lanzar FFmpeg: {}", child.error()));
    platform::UniqueFd out = child->take_stdout();
    // Standard error drains on its own thread the whole time: FFmpeg blocks
    // as soon as a pipe it writes to is full.
    auto err = platform::PipeDrain::last_lines(child->take_stderr(), 1);
    const platform::ChildRef ref = child->ref();
    {
        std::lock_guard lk(state.m);
        state.child = ref;
    }
    if (!out) {
        child->kill_tree();
        (void)child->wait_exited();
        {
            std::lock_guard lk(state.m);
            if (state.child && state.child->pid == ref.pid) state.child.reset();
        }
        return tl::unexpected(std::string("FFmpeg no expuso su salida de progreso"));
    }

    platform::read_lines(out.get(), [&](std::string_view line) {
        auto us = ffmpeg::progress_time_us(line);
        if (!us) return;
        const double pct = ffmpeg::progress_percent(*us, total_ms);
        (void)emit_progress(app, kExportEvent,
                            {pct, fmt::format("Exportando… {}%", static_cast<long long>(std::nearbyint(pct)))});
    });
    out.reset();

    // Ended but not reaped: until the slot is empty a cancel may still send
    // its kill, and the pid cannot have been given to another process yet.
    auto exited = child->wait_exited();
    {
        std::lock_guard lk(state.m);
        if (state.child && state.child->pid == ref.pid) state.child.reset();
    }
    if (!exited) return tl::unexpected(fmt::format(kEndedOddlyText, exited.error()));
    auto st = child->wait();
    err.join();
    if (!st) return tl::unexpected(fmt::format(kEndedOddlyText, st.error()));
    if (st->success()) return {};
    // A kill (the export's cancel) counts as exit code 1.
    const int code = st->signal != 0 ? 1 : st->code;
    std::string last = text::last_error_line(inputs_as_given(err.last_line(), args));
    if (!last.empty()) return tl::unexpected(std::move(last));
    return tl::unexpected(fmt::format("FFmpeg falló con código {}", code));
}

}  // namespace cvt::app::media

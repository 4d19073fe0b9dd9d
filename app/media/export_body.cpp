#include "media/export_body.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/clip_graph.h"
#include "ffmpeg/frame_probe.h"
#include "ffmpeg/project_graph.h"
#include "media/captions_file.h"
#include "media/export_titles.h"
#include "media/frame_probe.h"
#include "media/ffmpeg_runner.h"
#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "media/user_files.h"
#include "output/plan.h"
#include "output/timeline.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "project/model.h"
#include "project/segments.h"

namespace cvt::app::media {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Built = tl::expected<Args, std::string>;

constexpr std::string_view kEvent = "export://progress";
constexpr std::string_view kCancelled = "Exportación cancelada";

// Why the video cannot be written where the user chose, in the user's words
// first; the system's own text follows. The temporary name is left out: the
// user never chose it.
std::string folder_refusal(int err, const fs::path& target) {
    std::string_view why = "no se puede escribir en esa carpeta";
    std::error_code ec;
    if ((err == ENOENT || err == ENOTDIR) && !fs::is_directory(target.parent_path(), ec)) why = "esa carpeta no existe";
    if (err == EACCES || err == EPERM || err == EROFS) why = "no hay permiso para escribir en esa carpeta";
    if (err == ENOSPC || err == EDQUOT) why = "no queda espacio en esa unidad";
    return fmt::format("No se puede guardar el vídeo ahí: {}. Elige otra carpeta. ({})", why, std::strerror(err));
}

// A source moved or deleted since it was opened, told before the save
// dialog; FFmpeg would only say "No such file or directory" much later.
std::optional<std::string> missing_source(const std::string& path) {
    std::error_code ec;
    if (path.empty() || fs::exists(path, ec) || ec.value() == EACCES) return std::nullopt;
    return fmt::format(
        "El vídeo de origen ya no está en «{}»: puede que se haya movido o borrado. Vuelve a abrirlo antes de "
        "exportar.",
        path);
}

// Everything before the plan: FFmpeg, the chosen file, the encoder and the
// file FFmpeg writes into until it has succeeded.
struct Start {
    app::ExportState* state = nullptr;
    std::string ffmpeg;
    std::string target;  // as the user chose it (the answer)
    fs::path file;       // where the video goes: the file a chosen link names
    EncoderKind encoder = EncoderKind::Libx264;
    platform::ReservedFile output;
};

tl::expected<void, std::string> start(app::App& app, std::string_view proposed_name, const ProjectMedia& media,
                                      Start& s) {
    s.state = &app.export_state();
    auto ffmpeg = locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotBesideApp));
    s.ffmpeg = *ffmpeg;
    auto chosen = app.dialogs().save_file({{"Vídeo MP4", {"mp4"}}}, std::string(proposed_name));
    if (!chosen) return tl::unexpected(std::string(kCancelled));
    s.target = *chosen;
    // The dialog's own "Replace?" does not know the file is what is being
    // edited; answered yes, the render would take the recording's place.
    // Chosen through a link, the video takes the place of the file the link
    // names, and the link stays.
    auto file = output_file(s.target, media);
    if (!file) return tl::unexpected(std::move(file.error()));
    s.file = std::move(*file);
    s.encoder = probe_encoder(s.ffmpeg);

    // The file that will be replaced keeps its permissions.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(s.file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    // Ends in .mp4: FFmpeg picks the container from the name.
    // Outputs of exports whose editor was killed; this one's goes there next.
    platform::remove_dead_temporaries_of(s.file);
    auto reserved = s.output.reserve([&](unsigned n) { return platform::temporary_name(s.file, n, ".mp4"); }, mode);
    if (!reserved) return tl::unexpected(folder_refusal(errno, s.file));
    {
        std::lock_guard lk(s.state->m);
        s.state->cancelled = false;
    }
    return {};
}

bool was_cancelled(const Start& s) {
    std::lock_guard lk(s.state->m);
    return s.state->cancelled;
}

// The source's frames around the cuts, looked up where a cancel reaches the
// lookup as it reaches FFmpeg.
tl::expected<output::FrameTimes, std::string> source_frames(Start& s, const std::string& source,
                                                            const std::vector<std::uint64_t>& times) {
    pid_t mine = 0;
    auto frames = probe_frame_times(source, times, [&](std::optional<platform::ChildRef> child) {
        std::lock_guard lk(s.state->m);
        if (child) {
            mine = child->pid;
            s.state->child = child;
        } else if (s.state->child && s.state->child->pid == mine) {
            s.state->child.reset();
        }
    });
    if (was_cancelled(s)) return tl::unexpected(std::string(kCancelled));
    return frames;
}

tl::expected<void, std::string> run(app::App& app, Start& s, const Args& args, std::uint64_t total_ms,
                                    EncoderKind encoder) {
    return run_ffmpeg_with_progress(app, *s.state, s.ffmpeg, args, total_ms, encoder);
}

// The first run, the CPU run after a failed GPU run, and the file put in
// place. `rebuild` makes the argument list again for libx264.
tl::expected<std::string, std::string> encode(app::App& app, Start& s, const Args& args, std::uint64_t total_ms,
                                              const std::function<Built()>& rebuild) {
    auto first = run(app, s, args, total_ms, s.encoder);
    if (!first) {
        // A cancelled run is no encoder fault: nothing is retried.
        if (was_cancelled(s)) return tl::unexpected(std::string(kCancelled));
        if (!ffmpeg::is_gpu(s.encoder)) return tl::unexpected(first.error());
        // The remembered choice no longer holds here; the next export asks
        // the trials again instead of failing first once more.
        drop_encoder(s.ffmpeg);
        (void)emit_progress(app, kEvent, {0.0, "El codificador de la GPU falló; reintentando por CPU…"});
        auto cpu_args = rebuild();
        if (!cpu_args) return tl::unexpected(cpu_args.error());
        auto second = run(app, s, *cpu_args, total_ms, EncoderKind::Libx264);
        if (!second) {
            if (was_cancelled(s)) return tl::unexpected(std::string(kCancelled));
            return tl::unexpected(
                fmt::format("Falló también por CPU: {} (la GPU había fallado con: {})", second.error(), first.error()));
        }
    }
    if (auto placed = s.output.replace(s.file); !placed)
        return tl::unexpected(fmt::format("No se pudo guardar el vídeo: {}", placed.error()));
    emit_export_done(app);
    return s.target;
}

}  // namespace

tl::expected<std::string, std::string> export_clip_body(app::App& app, const output::ExportRequest& request) {
    if (auto gone = missing_source(request.source_path)) return tl::unexpected(*gone);
    Start s;
    if (auto ok = start(app, "clip-vertical.mp4", {.source = request.source_path, .images = {}, .music = {}}, s); !ok)
        return tl::unexpected(ok.error());
    const std::string out_path = s.output.path().string();
    auto frames = source_frames(s, request.source_path, ffmpeg::cut_times(request));
    if (!frames) return tl::unexpected(frames.error());

    auto plan = output::build_export_plan(request, out_path, s.encoder, *frames);
    if (!plan) return tl::unexpected(plan.error());
    auto captions = write_captions_file(request.captions_enabled, output::transcript_of(request.caption_words),
                                        plan->segments, request.caption_grouping, request.caption_style);
    if (!captions) return tl::unexpected(captions.error());
    std::optional<std::string> captions_path;
    if (*captions) captions_path = (*captions)->path().string();
    plan->captions_path = captions_path;
    plan->x264_preset = x264_preset();

    std::uint64_t total_ms = 0;
    for (const auto& seg : plan->segments) total_ms += seg.end_ms - seg.start_ms;
    if (total_ms == 0) total_ms = 1;

    auto graph = [](const output::ExportPlan& p) -> Built {
        auto args = ffmpeg::build_clip_graph(p);
        if (!args) return tl::unexpected(args.error().text());
        return *args;
    };
    auto args = graph(*plan);
    if (!args) return tl::unexpected(args.error());
    return encode(app, s, *args, total_ms, [&]() -> Built {
        auto cpu = output::build_export_plan(request, out_path, EncoderKind::Libx264, *frames);
        if (!cpu) return tl::unexpected(cpu.error());
        cpu->captions_path = captions_path;
        cpu->x264_preset = x264_preset();
        return graph(*cpu);
    });
}

tl::expected<std::string, std::string> export_project_body(app::App& app, const output::ProjectExportRequest& request) {
    if (auto gone = missing_source(request.source_path)) return tl::unexpected(*gone);
    Start s;
    const ProjectMedia media{.source = request.source_path,
                             .images = request.image_sources,
                             .music = request.music ? request.music->path : std::string()};
    if (auto ok = start(app, "montaje.mp4", media, s); !ok) return tl::unexpected(ok.error());
    const std::string out_path = s.output.path().string();

    auto kept = project::validate_segments(request.segments);
    if (!kept) return tl::unexpected(project::export_selection_refusal(kept.error()));
    auto frames = source_frames(s, request.source_path, ffmpeg::cut_times(request));
    if (!frames) return tl::unexpected(frames.error());
    // The words follow the kept segments as the picture and the sound cut them.
    *kept = output::align_kept(*kept, *frames);
    auto plan = output::compose_output(request, out_path, s.encoder, output::is_regular_file, *frames);
    if (!plan) return tl::unexpected(plan.error());
    // The file leaves out the gaps between items: the captions and the
    // progress follow it as the picture and the muted ranges do.
    const output::OutputTimeline timeline(plan->tracks);
    auto captions = write_captions_file(request.captions_enabled, output::transcript_of(request.caption_words), *kept,
                                        request.caption_grouping, request.caption_style,
                                        [&](std::uint64_t from, std::uint64_t to) { return timeline.map(from, to); });
    if (!captions) return tl::unexpected(captions.error());
    std::optional<std::string> captions_path;
    if (*captions) captions_path = (*captions)->path().string();
    plan->captions_path = captions_path;
    plan->x264_preset = x264_preset();
    std::uint64_t total_ms = timeline.duration_ms();
    if (total_ms == 0) total_ms = 1;

    // The title files live until the export has answered.
    auto titles = export_titles(s.ffmpeg, *plan);
    if (!titles) return tl::unexpected(titles.error());
    auto graph = [&](const output::OutputPlan& p) -> Built {
        auto args = ffmpeg::build_project_graph(p, titles->files, titles->widths);
        if (!args) return tl::unexpected(args.error().text());
        return *args;
    };
    auto args = graph(*plan);
    if (!args) return tl::unexpected(args.error());
    return encode(app, s, *args, total_ms, [&]() -> Built {
        auto cpu = output::compose_output(request, out_path, EncoderKind::Libx264, output::is_regular_file, *frames);
        if (!cpu) return tl::unexpected(cpu.error());
        cpu->captions_path = captions_path;
        cpu->x264_preset = x264_preset();
        return graph(*cpu);
    });
}

}  // namespace cvt::app::media

#include "vod/download.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "media/locators.h"
#include "media/probe.h"
#include "media/tools.h"
#include "platform/disk_space.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "text/utf8.h"
#include "twitch/account.h"
#include "twitch/endpoints.h"
#include "twitch/stream_markers.h"
#include "vod/checks.h"
#include "vod/download_steps.h"
#include "vod/download_state.h"
#include "vod/files.h"
#include "vod/library.h"
#include "vod/progress.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;
using cvt::vod::VodDownloadResult;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Below this much room the download stops before the drive fills.
constexpr std::uint64_t kLowSpaceBytes = 268435456;  // 256 MiB
// yt-dlp prints a line per fragment; the page and the drive need far fewer.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

const std::string kSpaceStop =
    "La descarga se detuvo para no llenar la unidad. El archivo parcial se conserva para reanudarla.";

std::string connections_text(std::string_view what, unsigned n) { return fmt::format("{} {} conexión(es)", what, n); }

std::uint64_t now_unix_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

json::Value read_info_document(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return json::Value();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return json::Value();
    auto v = json::parse(text);
    return v ? std::move(*v) : json::Value();
}

// What one yt-dlp run left behind.
struct RunOutcome {
    bool space_stop = false;
    platform::ExitStatus status;
    std::optional<std::string> printed_path;
    std::string last_error_line;
};

// The checks of a finished file: its data flushed to disk (the metadata
// written next must not outlive a recording lost in a crash, and that write's
// own flush would otherwise wait for all of it) while FFprobe reads it.
// yt-dlp names the file once it is in place and then still takes a while to
// exit, and FFprobe takes a while to start, so both begin at that line.
struct FileCheck {
    fs::path path;
    std::future<tl::expected<std::optional<media::MediaInfo>, std::string>> probed;

    static FileCheck start(fs::path p) {
        auto probed = std::async(std::launch::async, [p] {
            std::thread flush([&p] { platform::flush_file_to_disk(p); });
            auto r = media::probe_media(text::utf8_lossy(p.string()));
            flush.join();
            return r;
        });
        return {std::move(p), std::move(probed)};
    }
};

struct Carried {
    double percent = 0.0;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

// The last progress, read by the error output's reader as well: yt-dlp tells
// of its retries there, while its progress lines stop.
class SharedProgress {
public:
    void set(const Carried& c) {
        std::lock_guard lk(m_);
        c_ = c;
    }
    Carried get() {
        std::lock_guard lk(m_);
        return c_;
    }

private:
    std::mutex m_;
    Carried c_;
};

}  // namespace

std::string broadcast_page(const std::string& url, const std::string& video_id) {
    const std::string web = twitch::web_url();
    if (web == twitch::kWebUrl) return url;
    return web + "/videos/" + video_id;
}

tl::expected<cvt::vod::VodDownloadPlan, std::string> plan_vod_download(const cvt::twitch::StreamInfo& stream,
                                                                       const std::string& destination,
                                                                       const std::string& quality) {
    cvt::vod::DriveQuestions drive{[](const std::string& folder) {
                                       std::error_code ec;
                                       return !folder.empty() && fs::is_directory(folder, ec);
                                   },
                                   [](const std::string& folder) { return platform::free_disk_space(folder); }};
    return cvt::vod::plan_vod_download(stream, destination, quality, drive);
}

void read_output_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
    std::string line;
    bool cut = false;
    auto finish = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (text::is_valid_utf8(line)) on_line(std::string_view(line));
        line.clear();
        cut = false;
    };
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, nl);
            if (!cut) {
                const std::size_t room = kMaxOutputLineBytes - line.size();
                line.append(piece.substr(0, room));
                cut = piece.size() > room;
            }
            if (nl == std::string_view::npos) break;
            finish();
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!line.empty()) finish();
}

bool yt_dlp_knows_progress_delta(const std::string& yt_dlp) {
    static std::mutex m;
    static std::map<std::string, bool> known;
    std::lock_guard lk(m);
    if (auto it = known.find(yt_dlp); it != known.end()) return it->second;
    auto help = platform::run_captured(yt_dlp, {"--help"});
    const bool has = help && help->status.success() && help->out.find("--progress-delta") != std::string::npos;
    known.emplace(yt_dlp, has);
    return has;
}

std::string ffmpeg_folder_of(const std::string& ffmpeg) {
    fs::path p = ffmpeg;
    if (ffmpeg.find('/') == std::string::npos) {
        auto found = platform::find_on_path(ffmpeg);
        if (!found) return "";
        p = *found;
    }
    return p.parent_path().string();
}

tl::expected<VodDownloadResult, Error> fetch_twitch_vod(App& app, VodDownloadState& st, const VodRequest& req) {
    const auto& stream = req.stream;
    if (auto id = cvt::vod::check_vod_identity(stream); !id) return tl::unexpected(id.error());
    auto range = cvt::vod::download_range(req.from_ms, req.to_ms, stream.duration_ms);
    if (!range) return tl::unexpected(range.error());

    const std::uint64_t from = *range ? (*range)->origin_ms : 0;
    const std::uint64_t to = *range ? (*range)->origin_ms + (*range)->covers_ms : kMax;
    if (auto hit = find_cached_vod(app, stream.id, from, to)) {
        VodDownloadResult r{hit->media_path, std::move(*hit), true};
        app.media_grants().grant(r.path);
        return r;
    }

    const auto session = twitch::stored_or_empty(app);
    if (session.user_id.empty())
        return tl::unexpected(std::string("Conecta tu cuenta de Twitch antes de descargar el VOD."));
    if (session.user_id != stream.broadcaster_id)
        return tl::unexpected(
            std::string("Por seguridad, solo puedes descargar VOD de la cuenta de Twitch conectada."));
    auto counts = cvt::vod::download_mode_connections(req.mode);
    if (!counts) return tl::unexpected(counts.error());

    auto turn = DownloadTurn::take(st);
    if (!turn) return tl::unexpected(std::string("Ya hay un VOD descargándose."));

    auto planned_stream = stream;
    if (*range) planned_stream.duration_ms = (*range)->covers_ms;
    auto plan = plan_vod_download(planned_stream, req.destination, req.quality);
    if (!plan) return tl::unexpected(plan.error());
    const fs::path destination = plan->destination;

    auto yt_dlp = media::locate_yt_dlp(app.resource_dir());
    if (!yt_dlp)
        return tl::unexpected(std::string("Falta yt-dlp. Reinstala la aplicación con el descargador de VOD incluido."));
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string("No se encontró FFmpeg junto a la aplicación"));
    auto format = cvt::vod::quality_format(req.quality);
    if (!format) return tl::unexpected(std::string("Calidad de VOD desconocida."));

    const std::string stem = cvt::vod::download_stem(stream.id, *range);
    cvt::vod::YtDlpRun run;
    run.progress_delta = yt_dlp_knows_progress_delta(*yt_dlp);
    run.ffmpeg_folder = ffmpeg_folder_of(*ffmpeg);
    run.format = *format;
    run.output_template = (destination / (stem + ".%(ext)s")).string();
    run.range = *range;
    run.url = broadcast_page(stream.url, stream.id);

    auto emit = [&](std::string stage, double percent, std::uint64_t downloaded, std::uint64_t total,
                    std::uint64_t speed, std::uint64_t eta) {
        emit_vod_progress(app, VodProgressPayload{stream.id, percent, downloaded, total, speed, eta, std::move(stage)});
    };

    // The markers go into the metadata at the end; asked now, their request
    // runs while yt-dlp works instead of after it.
    auto markers = std::async(std::launch::async,
                              [&session, id = stream.id] { return twitch::fetch_stream_markers(session, id); });

    SharedProgress carried;
    std::optional<std::string> printed_path;
    std::optional<FileCheck> early_check;
    for (std::size_t attempt = 0; attempt < counts->size(); ++attempt) {
        const unsigned n = (*counts)[attempt];
        if (st.cancel.load()) return tl::unexpected(Error(ErrorKind::cancelled, std::string(kDownloadCancelledText)));
        const Carried before = carried.get();
        emit(connections_text("Preparando descarga con", n), before.percent, before.downloaded, before.total, 0, 0);

        run.connections = n;
        auto child = platform::Child::spawn(*yt_dlp, cvt::vod::yt_dlp_arguments(run));
        if (!child) return tl::unexpected("No se pudo iniciar la descarga del VOD: " + child.error());
        auto out = child->take_stdout();
        if (!out) {
            child->kill_tree();
            (void)child->wait();
            return tl::unexpected(std::string("yt-dlp no expuso su progreso."));
        }
        {
            std::lock_guard lk(st.child_m);
            st.child = child->ref();
            if (st.cancel.load()) platform::kill_process_tree(child->pid());
        }
        auto last = std::make_shared<LastLine>();
        auto reader = last_line_reader(child->take_stderr(), last, [&](std::string_view line) {
            if (auto retry = cvt::vod::read_retry_line(line)) {
                const Carried now = carried.get();
                emit(cvt::vod::retry_stage(*retry), now.percent, now.downloaded, now.total, 0, 0);
            }
        });

        RunOutcome outcome;
        bool stopped = false;
        cvt::vod::Pacer events(kProgressInterval);
        cvt::vod::Pacer space(kProgressInterval);
        read_output_lines(out.get(), [&](std::string_view line) {
            if (stopped) return;
            if (auto path = cvt::vod::read_file_line(line)) {
                outcome.printed_path = std::move(*path);
                std::error_code ec;
                if (!early_check && !outcome.printed_path->empty() && fs::is_regular_file(*outcome.printed_path, ec))
                    early_check = FileCheck::start(*outcome.printed_path);
                return;
            }
            auto p = cvt::vod::read_progress_line(line);
            if (!p) return;
            carried.set({p->percent, p->downloaded_bytes, p->total_bytes});
            const auto now = cvt::vod::Pacer::Clock::now();
            if (events.due(now)) {
                emit(connections_text("Descargando VOD con", n), p->percent, p->downloaded_bytes, p->total_bytes,
                     p->bytes_per_second, p->eta_seconds);
            }
            if (st.cancel.load()) {
                std::lock_guard lk(st.child_m);
                platform::kill_process_tree(child->pid());
                stopped = true;
                return;
            }
            if (!space.due(now)) return;
            auto room = platform::free_disk_space(destination.string());
            if (room && *room < kLowSpaceBytes) {
                std::lock_guard lk(st.child_m);
                platform::kill_process_tree(child->pid());
                outcome.space_stop = true;
                stopped = true;
            }
        });

        auto exited = child->wait_exited();
        {
            std::lock_guard lk(st.child_m);
            if (!st.child) {
                reader.join();
                return tl::unexpected(std::string("Se perdió el proceso de descarga."));
            }
            st.child.reset();
        }
        auto status =
            exited ? child->wait() : tl::expected<platform::ExitStatus, std::string>(tl::unexpected(exited.error()));
        if (!status) {
            reader.join();
            return tl::unexpected("La descarga terminó de forma inesperada: " + status.error());
        }
        reader.join();
        outcome.status = *status;
        outcome.last_error_line = last->get();

        if (outcome.space_stop) return tl::unexpected(kSpaceStop);
        if (st.cancel.load()) return tl::unexpected(Error(ErrorKind::cancelled, std::string(kDownloadCancelledText)));
        if (outcome.status.success()) {
            printed_path = outcome.printed_path;
            break;
        }
        const bool another = attempt + 1 < counts->size();
        if (cvt::vod::is_throttling_error(another, outcome.last_error_line)) {
            const Carried now = carried.get();
            emit(connections_text("Twitch limitó la descarga; reanudando con", (*counts)[attempt + 1]), now.percent,
                 now.downloaded, now.total, 0, 0);
            continue;
        }
        if (outcome.last_error_line.empty() && outcome.status.signal != 0)
            return tl::unexpected(
                std::string("No se pudo completar la descarga del VOD: el descargador se cerró de forma inesperada. "
                            "Prueba de nuevo."));
        if (outcome.last_error_line.empty())
            return tl::unexpected(std::string("No se pudo completar la descarga del VOD."));
        return tl::unexpected("No se pudo descargar el VOD: " + outcome.last_error_line);
    }

    std::optional<fs::path> printed;
    if (printed_path && !printed_path->empty()) printed = fs::path(*printed_path);
    auto file = find_downloaded_vod_file(printed, destination, stem);
    if (!file) return tl::unexpected(std::string("yt-dlp terminó, pero no se encontró el archivo descargado."));

    const json::Value info = read_info_document(destination / (stem + ".info.json"));
    if (!cvt::vod::info_names_broadcast(info, stream.id))
        return tl::unexpected(std::string("La identidad informada por Twitch no coincide con el VOD elegido."));

    const std::string media_path = text::utf8_lossy(file->string());
    std::optional<std::string> reason;
    std::uint64_t duration_ms = 0;
    FileCheck check = early_check && early_check->path == *file ? std::move(*early_check) : FileCheck::start(*file);
    auto probed = check.probed.get();
    if (!probed) {
        reason = probed.error();
    } else if (!*probed) {
        reason = "FFprobe no pudo validar el VOD descargado.";
    } else {
        duration_ms = (*probed)->duration_ms;
        const std::uint64_t expected = *range ? (*range)->covers_ms : stream.duration_ms;
        const std::uint64_t floor = *range ? 2000 : 120000;
        reason = cvt::vod::check_vod_completeness(**probed, expected, floor);
    }
    if (reason) {
        if (auto aside = set_aside_invalid_vod(*file))
            return tl::unexpected(*reason + " Se conservó para diagnóstico como " + aside->string() + ".");
        return tl::unexpected(*reason);
    }

    cvt::vod::RecordingFacts facts;
    facts.quality = req.quality;
    facts.media_path = media_path;
    facts.duration_ms = duration_ms;
    facts.downloaded_at_unix_ms = now_unix_ms();
    facts.range = *range;
    facts.markers = cvt::vod::markers_to_metadata(markers.get());
    auto metadata = cvt::vod::recording_metadata(stream, info, std::move(facts));
    if (auto stored = store_vod_metadata(app, *file, metadata); !stored) return tl::unexpected(stored.error());

    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    const std::uint64_t bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    emit("VOD descargado", 100.0, bytes, bytes, 0, 0);
    app.media_grants().grant(media_path);
    return VodDownloadResult{media_path, std::move(metadata), false};
}

}  // namespace cvt::app::vod

#include "vod/download.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "media/curl.h"
#include "media/ffmpeg_stream.h"
#include "media/locators.h"
#include "media/probe.h"
#include "media/tools.h"
#include "mp4/container.h"
#include "platform/disk_space.h"
#include "platform/job.h"
#include "platform/read_some.h"
#include "platform/reserved_file.h"
#include "platform/small_file.h"
#include "platform/temporary_names.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "twitch/account.h"
#include "twitch/endpoints.h"
#include "twitch/stream_markers.h"
#include "util/saturating.h"
#include "vod/checks.h"
#include "vod/segments.h"
#include "vod/download_state.h"
#include "vod/download_steps.h"
#include "vod/files.h"
#include "vod/library.h"
#include "vod/progress.h"
#include "vod/stall.h"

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
constexpr const char* kNotConnectedText = "Conecta tu cuenta de Twitch antes de descargar el VOD.";
constexpr const char* kNotOwnerText = "Por seguridad, solo puedes descargar VOD de la cuenta de Twitch conectada.";
constexpr const char* kNoDownloaderText = "Falta yt-dlp. Reinstala la aplicación con el descargador de VOD incluido.";
constexpr const char* kStartFailedText = "No se pudo iniciar la descarga del VOD: ";
constexpr const char* kLostChildText = "Se perdió el proceso de descarga.";
constexpr const char* kEndedOddlyText = "La descarga terminó de forma inesperada: ";
constexpr const char* kDownloaderDiedText =
    "No se pudo completar la descarga del VOD: el descargador se cerró de forma inesperada. Prueba de nuevo.";
constexpr const char* kIncompleteText = "No se pudo completar la descarga del VOD.";
// The downloader's last error line follows these two.
constexpr const char* kUnreachableText =
    "No se pudo descargar el VOD: no se pudo conectar con el servidor del directo. Comprueba tu conexión y prueba de "
    "nuevo. ";
constexpr const char* kDownloadFailedText = "No se pudo descargar el VOD: ";
constexpr const char* kNoProgressText = "yt-dlp no expuso su progreso.";
constexpr const char* kOtherVodText = "La identidad informada por Twitch no coincide con el VOD elegido.";
constexpr const char* kNoFileText = "yt-dlp terminó, pero no se encontró el archivo descargado.";
constexpr const char* kOneAtATimeText = "Ya hay un VOD descargándose.";
// How much of yt-dlp's error line a rejection carries.
constexpr std::size_t kToolTextChars = 300;

std::string stalled_text() {
    return fmt::format("No se pudo descargar el VOD: yt-dlp pasó {} s sin avanzar. Prueba de nuevo.",
                       yt_dlp_stall_seconds());
}

std::string connections_text(std::string_view what, unsigned n) { return fmt::format("{} {} conexión(es)", what, n); }

std::uint64_t now_unix_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// yt-dlp's description of a broadcast is some tens of KiB; of it only the
// members the recording's metadata takes, and the address of the playlist
// FFmpeg read, are kept as a tree.
constexpr std::size_t kInfoDocumentBytes = 4u << 20;
constexpr std::string_view kInfoKeys[] = {"id", "uploader_id", "title", "chapters", "url"};

}  // namespace

json::Value read_info_document(const fs::path& p) {
    auto text = platform::read_small_file(p, kInfoDocumentBytes);
    if (!text) return json::Value();
    json::Value v;
    if (json::parse_partial(*text, v, kInfoKeys)) return json::Value();
    return v;
}

namespace {

// What one yt-dlp run left behind.
struct RunOutcome {
    bool space_stop = false;
    bool stalled = false;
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
    platform::read_bounded_lines(fd, kMaxOutputLineBytes, [&](std::string_view line, bool) {
        if (text::is_valid_utf8(line)) on_line(line);
    });
}

bool yt_dlp_knows_progress_delta(const std::string& yt_dlp,
                                 const std::function<void(std::optional<platform::ChildRef>)>& share) {
    static std::mutex m;
    static std::map<std::string, bool> known;
    {
        std::lock_guard lk(m);
        if (auto it = known.find(yt_dlp); it != known.end()) return it->second;
    }
    // Not under the lock: a cancelled download's question must not hold the
    // next one's.
    auto help = platform::run_captured(yt_dlp, {"--help"}, platform::CaptureLimits{media::kToolQuestionBound, share});
    const bool has = help && help->status.success() && help->out.find("--progress-delta") != std::string::npos;
    if (help && !help->timed_out && help->status.signal == 0) {
        std::lock_guard lk(m);
        known.emplace(yt_dlp, has);
    }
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

namespace {

tl::unexpected<Error> failure(std::string text) { return tl::unexpected(Error(std::move(text))); }

// Everything one download works with, from its plan to its last attempt.
struct Download {
    Download(App& a, VodDownloadState& s, const VodRequest& r) : app(a), st(s), req(r) {}

    App& app;
    VodDownloadState& st;
    const VodRequest& req;
    std::optional<cvt::vod::VodRange> range;
    std::vector<unsigned> counts;
    // Held until the early file check below has ended as well.
    std::optional<DownloadTurn> turn;
    fs::path destination;
    std::string yt_dlp;
    std::string stem;
    cvt::vod::YtDlpRun run;
    SharedProgress carried;
    std::optional<FileCheck> early_check;
    // What the file's growth is measured against when yt-dlp tells no
    // progress of its own: the plan's size of what is fetched, until yt-dlp's
    // info file gives the rate of the format it chose (info_bytes).
    std::uint64_t expected_bytes = 0;
    std::uint64_t info_bytes = 0;
    // The last run of a stretch ended with FFmpeg's own failure (a segment
    // it could not read through): worth running the stretch again.
    bool stretch_run_failed = false;
    // What FFmpeg's playlist reader said of the segments during the last
    // attempt of a stretch; written by the error output's reader, read once
    // it has been joined.
    cvt::vod::SegmentLog segment_log;
    // The stretch's media playlist, fetched once the first run has named it.
    std::optional<cvt::vod::MediaPlaylist> playlist;

    void emit(std::string stage, double percent, std::uint64_t downloaded, std::uint64_t total, std::uint64_t speed,
              std::uint64_t eta) const {
        emit_vod_progress(app,
                          VodProgressPayload{req.stream.id, percent, downloaded, total, speed, eta, std::move(stage)});
    }
    // A stage without speed, at the progress the last attempt reached.
    void emit_carried(std::string stage) {
        const Carried now = carried.get();
        emit(std::move(stage), now.percent, now.downloaded, now.total, 0, 0);
    }
    // The file's growth as the progress, for a yt-dlp that tells none (FFmpeg
    // cutting a stretch): its size against the plan's.
    void emit_growth(unsigned n, std::uint64_t bytes) {
        if (info_bytes == 0) info_bytes = bytes_at_info_rate();
        const std::uint64_t total = info_bytes != 0 ? info_bytes : expected_bytes;
        const double percent =
            total == 0 ? 0.0 : std::min(static_cast<double>(bytes) / static_cast<double>(total) * 100.0, 99.9);
        carried.set({percent, bytes, total});
        emit(connections_text("Descargando VOD con", n), percent, bytes, total, 0, 0);
    }
    // The stretch's length at the rate ("tbr", kbit/s) yt-dlp's info file
    // gives for the chosen format; 0 when it gives none (yet).
    std::uint64_t bytes_at_info_rate() const {
        if (!range) return 0;
        const json::Value info = read_info_document(destination / (stem + ".info.json"));
        const json::Value* tbr = info.is_object() ? info.find("tbr") : nullptr;
        if (!tbr || !tbr->is_number()) return 0;
        const double bytes = tbr->as_number() * 1000.0 / 8.0 * static_cast<double>(range->covers_ms) / 1000.0;
        return bytes >= 1.0 && bytes < 1e18 ? static_cast<std::uint64_t>(bytes) : 0;
    }
};

// A later run continues a whole broadcast's partial data (fragments and
// ".part" files under the download's stem); a stretch, cut by FFmpeg, starts
// again from its beginning.
bool resumable_left(const Download& d) {
    if (d.range || d.destination.empty()) return false;
    const std::string prefix = d.stem + ".";
    std::error_code ec;
    for (fs::directory_iterator it(d.destination, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find(".part") != std::string::npos) return true;
    }
    return false;
}

tl::unexpected<Error> cancelled(const Download& d) {
    const std::string_view text = resumable_left(d) ? kDownloadCancelledText : kCancelledNothingKeptText;
    return tl::unexpected(Error(ErrorKind::cancelled, std::string(text)));
}

// The request's own checks: the broadcast it names and the stretch inside it.
tl::expected<std::optional<cvt::vod::VodRange>, Error> checked_range(const VodRequest& req) {
    if (auto id = cvt::vod::check_vod_identity(req.stream); !id) return failure(id.error());
    auto range = cvt::vod::download_range(req.from_ms, req.to_ms, req.stream.duration_ms);
    if (!range) return failure(range.error());
    return *range;
}

// A recording of the library that already covers the stretch.
std::optional<VodDownloadResult> cached_stretch(App& app, const std::string& video_id,
                                                const std::optional<cvt::vod::VodRange>& range) {
    const std::uint64_t from = range ? range->origin_ms : 0;
    const std::uint64_t to = range ? cvt::util::sat_add(range->origin_ms, range->covers_ms) : kMax;
    auto hit = find_cached_vod(app, video_id, from, to);
    if (!hit) return std::nullopt;
    VodDownloadResult r{hit->media_path, std::move(*hit), true};
    app.media_grants().grant(r.path);
    return r;
}

// Only the connected account's own broadcasts are downloaded.
tl::expected<cvt::twitch::TwitchCredentials, Error> owner_session(const App& app,
                                                                  const cvt::twitch::StreamInfo& stream) {
    auto session = twitch::stored_or_empty(app);
    if (session.user_id.empty()) return failure(kNotConnectedText);
    if (session.user_id != stream.broadcaster_id) return failure(kNotOwnerText);
    return session;
}

// The plan, the tools and yt-dlp's run: all known before the first attempt.
tl::expected<void, Error> prepare_run(Download& d) {
    const auto& stream = d.req.stream;
    auto planned_stream = stream;
    if (d.range) planned_stream.duration_ms = d.range->covers_ms;
    auto plan = plan_vod_download(planned_stream, d.req.destination, d.req.quality);
    if (!plan) return failure(plan.error());
    d.destination = plan->destination;
    d.expected_bytes = plan->estimated_bytes;
    d.stem = cvt::vod::download_stem(stream.id, d.range);

    // yt-dlp answers its two questions from its own process: a cancel ends
    // them as it ends the download.
    auto yt_dlp = media::locate_yt_dlp(d.app.resource_dir(), share_child(d.st));
    if (d.st.cancel.load()) return cancelled(d);
    if (!yt_dlp) return failure(kNoDownloaderText);
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return failure(std::string(media::kFfmpegNotBesideApp));
    auto format = cvt::vod::quality_format(d.req.quality);
    if (!format) return failure(std::string(cvt::vod::kUnknownQualityText));

    d.yt_dlp = *yt_dlp;
    d.run.progress_delta = yt_dlp_knows_progress_delta(d.yt_dlp, share_child(d.st));
    if (d.st.cancel.load()) return cancelled(d);
    d.run.ffmpeg_folder = ffmpeg_folder_of(*ffmpeg);
    d.run.format = *format;
    d.run.output_template = (d.destination / (d.stem + ".%(ext)s")).string();
    d.run.range = d.range;
    d.run.url = broadcast_page(stream.url, stream.id);
    return {};
}

// Reads one attempt's output: the file's name (whose checks start at once),
// the progress, and the two reasons to stop early, a cancel and a drive
// filling up.
void watch_output(Download& d, platform::Job& child, unsigned n, int fd, RunOutcome& outcome,
                  std::atomic<bool>& told_progress) {
    bool stopped = false;
    cvt::vod::Pacer events(kProgressInterval);
    cvt::vod::Pacer space(kProgressInterval);
    read_output_lines(fd, [&](std::string_view line) {
        child.progressed();
        if (stopped) return;
        if (auto path = cvt::vod::read_file_line(line)) {
            outcome.printed_path = std::move(*path);
            std::error_code ec;
            if (!d.early_check && !outcome.printed_path->empty() && fs::is_regular_file(*outcome.printed_path, ec))
                d.early_check = FileCheck::start(*outcome.printed_path);
            return;
        }
        auto p = cvt::vod::read_progress_line(line);
        if (!p) return;
        told_progress.store(true);
        d.carried.set({p->percent, p->downloaded_bytes, p->total_bytes});
        const auto now = cvt::vod::Pacer::Clock::now();
        if (events.due(now)) {
            d.emit(connections_text("Descargando VOD con", n), p->percent, p->downloaded_bytes, p->total_bytes,
                   p->bytes_per_second, p->eta_seconds);
        }
        if (d.st.cancel.load()) {
            std::lock_guard lk(d.st.child_m);
            platform::kill_process_tree(child.pid());
            stopped = true;
            return;
        }
        if (!space.due(now)) return;
        auto room = platform::free_disk_space(d.destination.string());
        if (room && *room < kLowSpaceBytes) {
            std::lock_guard lk(d.st.child_m);
            platform::kill_process_tree(child.pid());
            outcome.space_stop = true;
            stopped = true;
        }
    });
}

// One run of yt-dlp with n connections, to its end; the child is shared with
// the cancel while it runs.
tl::expected<RunOutcome, Error> run_attempt(Download& d, unsigned n) {
    d.run.connections = n;
    d.segment_log = {};
    std::atomic<bool> told_progress{false};
    bool lost_child = false;
    auto child =
        platform::Job::start({.program = d.yt_dlp,
                              .args = cvt::vod::yt_dlp_arguments(d.run),
                              .bound = platform::StallBound{yt_dlp_stall_bound(),
                                                            [&d] { return bytes_written(d.destination, d.stem + "."); },
                                                            [&d, &told_progress, n](std::uint64_t bytes) {
                                                                if (d.range && !told_progress.load())
                                                                    d.emit_growth(n, bytes);
                                                            }},
                              .out = platform::JobOutput::pipe(),
                              .err = platform::JobOutput::pipe(),
                              .share = [&d, &lost_child](std::optional<platform::ChildRef> ref) {
                                  if (ref) return share_child(d.st)(ref);
                                  std::lock_guard lk(d.st.child_m);
                                  lost_child = !d.st.child;
                                  d.st.child.reset();
                              }});
    if (!child) return failure(kStartFailedText + child.error());
    auto out = child->take_stdout();
    if (!out) return failure(kNoProgressText);  // the job ends and reaps it
    auto last = std::make_shared<LastLine>();
    auto reader = last_line_reader(child->take_stderr(), last, [&](std::string_view line) {
        child->progressed();
        if (auto retry = cvt::vod::read_retry_line(line)) d.emit_carried(cvt::vod::retry_stage(*retry));
        if (d.range) d.segment_log.line(line);
    });

    RunOutcome outcome;
    watch_output(d, *child, n, out.get(), outcome, told_progress);
    out.reset();
    auto status = child->wait();
    outcome.stalled = status && status->bound_hit;
    reader.join();
    if (lost_child) return failure(kLostChildText);
    if (!status) return failure(kEndedOddlyText + status.error());
    outcome.status = status->status;
    outcome.last_error_line = last->get();
    return outcome;
}

std::string attempt_failure_text(const RunOutcome& outcome) {
    if (outcome.last_error_line.empty() && outcome.status.signal != 0) return kDownloaderDiedText;
    if (outcome.last_error_line.empty()) return kIncompleteText;
    const std::string line = text::last_error_line(outcome.last_error_line, kToolTextChars);
    if (cvt::vod::is_unreachable_error(outcome.last_error_line)) return kUnreachableText + line;
    return kDownloadFailedText + line;
}

// One attempt per connection count: a throttled run goes on with the next,
// anything else ends the download. The file yt-dlp named, if it named one.
tl::expected<std::optional<std::string>, Error> download_attempts(Download& d) {
    for (std::size_t attempt = 0; attempt < d.counts.size(); ++attempt) {
        const unsigned n = d.counts[attempt];
        if (d.st.cancel.load()) return cancelled(d);
        d.emit_carried(connections_text("Preparando descarga con", n));
        auto outcome = run_attempt(d, n);
        if (!outcome) return tl::unexpected(std::move(outcome.error()));
        if (outcome->space_stop) return failure(kSpaceStop);
        if (d.st.cancel.load()) return cancelled(d);
        if (outcome->stalled) return failure(stalled_text());
        if (outcome->status.success()) return std::move(outcome->printed_path);
        const bool another = attempt + 1 < d.counts.size();
        if (cvt::vod::is_throttling_error(another, outcome->last_error_line)) {
            d.emit_carried(connections_text("Twitch limitó la descarga; reanudando con", d.counts[attempt + 1]));
            continue;
        }
        d.stretch_run_failed = d.range && outcome->last_error_line.find("ffmpeg exited with code") != std::string::npos;
        return failure(attempt_failure_text(*outcome));
    }
    return std::optional<std::string>();
}

// The file is whole: FFprobe reads it and it lasts what was asked for. One
// that is not is set aside for diagnosis. Its duration.
tl::expected<std::uint64_t, Error> check_complete(Download& d, const fs::path& file) {
    // FFprobe reads a recording whose header is in front even when its end
    // never came, so its boxes are walked to the last byte as well.
    constexpr const char* kCutShortText = "El VOD descargado llegó a medias: al archivo le falta su final.";
    std::optional<std::string> reason;
    std::uint64_t duration_ms = 0;
    FileCheck check = d.early_check && d.early_check->path == file ? std::move(*d.early_check) : FileCheck::start(file);
    auto probed = check.probed.get();
    if (!probed) {
        reason = probed.error();
    } else if (!*probed) {
        reason = "FFprobe no pudo validar el VOD descargado.";
    } else if (!mp4::is_whole(file)) {
        reason = kCutShortText;
    } else {
        duration_ms = (*probed)->duration_ms;
        const std::uint64_t expected = d.range ? d.range->covers_ms : d.req.stream.duration_ms;
        const std::uint64_t floor = d.range ? 2000 : 120000;
        reason = cvt::vod::check_vod_completeness(**probed, expected, floor);
    }
    if (reason) {
        if (auto aside = set_aside_invalid_vod(file))
            return failure(*reason + " Se conservó para diagnóstico como " + aside->string() + ".");
        return failure(*reason);
    }
    return duration_ms;
}

struct Downloaded {
    fs::path file;
    json::Value info;
    std::uint64_t duration_ms = 0;
};

// The file yt-dlp left, its info naming the broadcast asked for, and (when
// `checked`) whole.
tl::expected<Downloaded, Error> find_download(Download& d, const std::optional<std::string>& printed_path,
                                              bool checked) {
    std::optional<fs::path> printed;
    if (printed_path && !printed_path->empty()) printed = fs::path(*printed_path);
    auto file = find_downloaded_vod_file(printed, d.destination, d.stem);
    if (!file) return failure(kNoFileText);
    json::Value info = read_info_document(d.destination / (d.stem + ".info.json"));
    if (!cvt::vod::info_names_broadcast(info, d.req.stream.id)) return failure(kOtherVodText);
    if (!checked) return Downloaded{std::move(*file), std::move(info), 0};
    auto duration_ms = check_complete(d, *file);
    if (!duration_ms) return tl::unexpected(std::move(duration_ms.error()));
    return Downloaded{std::move(*file), std::move(info), *duration_ms};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// How often a stretch is fetched before a part missing from it refuses it,
// and the pause before each new run, doubled every time: as yt-dlp retries
// a whole broadcast's fragments, but each run fetches the whole stretch.
constexpr unsigned kStretchRuns = 4;
constexpr auto kFirstStretchPause = std::chrono::seconds(1);

// The stretch's video frames as ffprobe lists them, read as they come so a
// long stretch costs no memory; a cancel ends ffprobe as it ends yt-dlp.
tl::expected<cvt::vod::StretchTimeline, std::string> scan_frames(Download& d, const fs::path& file) {
    const std::string unreadable = "FFprobe no pudo validar el VOD descargado.";
    auto ffprobe = media::locate_tool("ffprobe");
    if (!ffprobe) return tl::unexpected(unreadable);
    cvt::vod::StretchTimeline timeline;
    // Local work on a file of the editor's own: it ends with its input, and
    // the download's cancel reaches it through the shared slot.
    auto end = platform::run_job({.program = *ffprobe,
                                  .args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=dts_time",
                                           "-of", "csv=p=0", media::local_input(file.string())},
                                  .bound = platform::UntilCancel{},
                                  .out = platform::JobOutput::each_line([&](std::string_view line) {
                                      if (auto ms = cvt::vod::read_frame_time_ms(line)) timeline.frame(*ms);
                                  }),
                                  .err = platform::JobOutput::tail(4096),
                                  .share = share_child(d.st)});
    if (!end || !end->status.success()) return tl::unexpected(unreadable);
    return timeline;
}

// A moment of the stretch's file as the broadcast's time.
std::uint64_t broadcast_ms(const cvt::vod::VodRange& range, std::int64_t file_ms) {
    return cvt::util::sat_add(range.origin_ms, file_ms < 0 ? 0 : static_cast<std::uint64_t>(file_ms));
}

// The part of the broadcast a run could not fetch: "de 0:19 a 0:22" (whole
// seconds that cover it), or, for a run FFmpeg gave up on, "desde 0:20"
// (where its file stops).
struct MissingPart {
    std::string words;
    std::string sentence() const {
        return fmt::format(
            "No se pudo descargar el tramo completo del VOD: la parte del directo {} no llegó entera tras {} "
            "intentos. No se guardó el tramo.",
            words, kStretchRuns);
    }
};

MissingPart missing_between(const cvt::vod::BroadcastSpan& lost) {
    return {
        fmt::format("de {} a {}", cvt::vod::broadcast_clock(lost.from_ms), cvt::vod::broadcast_clock_up(lost.to_ms))};
}

// The unfinished file a failed run of FFmpeg left for the stretch.
std::optional<fs::path> stretch_part_file(const Download& d) {
    const std::string prefix = d.stem + ".";
    std::error_code ec;
    for (fs::directory_iterator it(d.destination, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type;
        if (name.starts_with(prefix) && name.ends_with(".part") && it->is_regular_file(type)) return it->path();
    }
    return std::nullopt;
}

// Where the stretch stops in what FFmpeg wrote before it gave up; the
// stretch's start when it wrote nothing readable. The unfinished file goes:
// the next run starts the stretch again.
MissingPart missing_after_failed_run(Download& d) {
    std::int64_t reached = 0;
    if (auto part = stretch_part_file(d)) {
        if (auto timeline = scan_frames(d, *part)) reached = timeline->reached_ms().value_or(0);
        remove_quietly(*part);
    }
    return {fmt::format("desde {}", cvt::vod::broadcast_clock(broadcast_ms(*d.range, reached)))};
}

// Waits before the next run of a stretch; false when a cancel came meanwhile.
bool pause_before_run(Download& d, std::chrono::steady_clock::duration pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (d.st.cancel.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !d.st.cancel.load();
}

// The stretch's media playlist, as yt-dlp's info file names it: which
// segments hold which part of the broadcast. Fetched once per download.
tl::expected<cvt::vod::MediaPlaylist, std::string> stretch_playlist(Download& d) {
    if (d.playlist) return *d.playlist;
    constexpr const char* kUnreadable = "la lista de segmentos del VOD no se pudo leer.";
    const json::Value info = read_info_document(d.destination / (d.stem + ".info.json"));
    const json::Value* url = info.is_object() ? info.find("url") : nullptr;
    if (!url || !url->is_string()) return tl::unexpected(std::string(kUnreadable));
    auto answer =
        media::curl_request({"--url", url->as_string()},
                            media::CurlRequestOptions{"no se pudo pedir la lista de segmentos del VOD: ", true});
    if (!answer) return tl::unexpected(std::move(answer.error()));
    auto playlist = answer->status == 200 ? cvt::vod::read_media_playlist(answer->body, url->as_view()) : std::nullopt;
    if (!playlist) return tl::unexpected(std::string(kUnreadable));
    d.playlist = std::move(*playlist);
    return *d.playlist;
}

// What becomes of the last run of the stretch, by what arrived of it.
tl::expected<cvt::vod::StretchVerdict, std::string> judge_run(Download& d, bool last_run) {
    auto playlist = stretch_playlist(d);
    if (!playlist) return tl::unexpected(std::move(playlist.error()));
    const cvt::vod::VodRange& fetched = *d.range;
    const auto run = cvt::vod::arrival_of(d.segment_log, *playlist, fetched, d.req.stream.duration_ms);
    return cvt::vod::judge_stretch(run, fetched, d.req.from_ms.value_or(fetched.origin_ms),
                                   d.req.to_ms.value_or(cvt::util::sat_add(fetched.origin_ms, fetched.covers_ms)),
                                   last_run);
}

// Where the first key frame at or after `from_ms` of the file lies, in
// seconds as ffprobe writes them; none when there is none.
std::optional<double> key_frame_from(Download& d, const fs::path& file, std::uint64_t from_ms) {
    auto ffprobe = media::locate_tool("ffprobe");
    if (!ffprobe) return std::nullopt;
    std::optional<double> found;
    // The playlist's times and the file's may differ by a rounding: a key
    // frame a little before the segment's time is still the segment's.
    const double from = static_cast<double>(from_ms) / 1000.0 - 0.25;
    auto end = platform::run_job(
        {.program = *ffprobe,
         .args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0",
                  media::local_input(file.string())},
         .bound = platform::UntilCancel{},
         .out = platform::JobOutput::each_line([&](std::string_view line) {
             if (found) return;
             const std::size_t comma = line.find(',');
             if (comma == std::string_view::npos || line.substr(comma + 1).find('K') != 0) return;
             // Read whole, not in milliseconds: the cut must not
             // fall after the key frame by a rounding.
             const std::string_view field = line.substr(0, comma);
             double seconds = 0;
             auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), seconds);
             if (ec == std::errc() && end == field.data() + field.size() && std::isfinite(seconds) && seconds >= from)
                 found = seconds;
         }),
         .err = platform::JobOutput::tail(4096),
         .share = share_child(d.st)});
    if (!end || !end->status.success()) return std::nullopt;
    return found;
}

// The file under the name of the span it really holds, cut to that span
// when it holds more: left under the fetched stretch's name, it would be
// taken by yt-dlp for that whole stretch, done. Never over another file.
tl::expected<fs::path, Error> place_kept(Download& d, const fs::path& file, const cvt::vod::StretchVerdict& v) {
    constexpr const char* kNotPlacedText = "No se pudo guardar el tramo que llegó entero: ";
    const fs::path target =
        d.destination / (cvt::vod::download_stem(d.req.stream.id, v.kept) + file.extension().string());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)))
        return failure(kNotPlacedText + target.filename().string() + " ya existe.");
    if (!v.needs_cut) {
        fs::create_hard_link(file, target, ec);
        if (ec) return failure(kNotPlacedText + ec.message());
        remove_quietly(file);
        return target;
    }
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return failure(std::string(media::kFfmpegNotBesideApp));
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel",
                                     "error",    "-i",           media::local_input(file.string())};
    if (v.cut_ms > 0) {
        // Packets are copied from the first key frame at or after this
        // moment: the segment that follows the hole starts with one.
        auto key = key_frame_from(d, file, v.cut_ms);
        if (!key) return failure(std::string(kNotPlacedText) + "no se encontró dónde empieza.");
        args.insert(args.end(), {"-ss", fmt::format("{:.6f}", std::max(0.0, *key - 0.000001))});
    }
    platform::ReservedFile part;
    if (auto r = part.reserve([&](unsigned n) { return platform::temporary_name(target, n, ".mp4"); }, 0644); !r)
        return failure(kNotPlacedText + r.error());
    // The last frame before a hole lasts until the frame after it; kept as
    // the file's last, it would draw out the file by the hole's length.
    args.insert(args.end(), {"-t", fmt::format("{:.3f}", static_cast<double>(v.kept.covers_ms) / 1000.0), "-map", "0",
                             "-c", "copy", "-bsf:v", "setts=duration=min(DURATION\\,0.5/TB)", "-movflags", "+faststart",
                             "-f", "mp4", "-y", part.path().string()});
    auto end = platform::run_job({.program = *ffmpeg,
                                  .args = std::move(args),
                                  .bound = platform::UntilCancel{},
                                  .out = platform::JobOutput::null(),
                                  .err = platform::JobOutput::tail(4096),
                                  .share = share_child(d.st)});
    if (!end || !end->status.success())
        return failure(kNotPlacedText + (end ? text::last_error_line(end->err, kToolTextChars) : end.error()));
    if (fs::exists(fs::symlink_status(target, ec)))
        return failure(kNotPlacedText + target.filename().string() + " ya existe.");
    if (auto r = part.replace(target); !r) return failure(kNotPlacedText + r.error());
    remove_quietly(file);
    return target;
}

// yt-dlp's runs to a whole, checked file. A stretch comes through FFmpeg
// reading the broadcast's playlist, which passes over a segment it cannot
// fetch and still ends well; its reader names every segment it opens and
// every one that failed, and the playlist gives each its time, so a run is
// judged by what arrived. A run in which every segment arrived is kept with
// whatever gaps the broadcast has of its own (a streamer's reconnect). Any
// other is fetched again from its start (the file removed first, or yt-dlp
// would take it as done); once the runs are spent, a stretch whose asked
// part lacks something is refused, and one that lacks only some of its
// margin is kept without that side of it, under the span it holds.
tl::expected<Downloaded, Error> download_file(Download& d) {
    auto pause = std::chrono::steady_clock::duration(kFirstStretchPause);
    for (unsigned run = 1;; ++run) {
        d.stretch_run_failed = false;
        d.early_check.reset();
        auto printed_path = download_attempts(d);
        if (!printed_path && !d.stretch_run_failed) return tl::unexpected(std::move(printed_path.error()));
        MissingPart missing;
        if (printed_path) {
            auto done = find_download(d, *printed_path, !d.range);
            if (!done || !d.range) return done;
            auto verdict = judge_run(d, run == kStretchRuns);
            auto drop = [&] {
                d.early_check.reset();  // its probe is done with the file first
                remove_quietly(done->file);
            };
            if (d.st.cancel.load()) {
                drop();
                return cancelled(d);
            }
            if (!verdict) {
                drop();
                return failure("No se pudo comprobar qué partes del tramo del VOD llegaron: " + verdict.error() +
                               " No se guardó el tramo.");
            }
            if (verdict->kind == cvt::vod::StretchVerdict::Kind::keep) {
                if (verdict->kept != *d.range) {
                    d.early_check.reset();
                    auto placed = place_kept(d, done->file, *verdict);
                    if (!placed) {
                        remove_quietly(done->file);
                        if (d.st.cancel.load()) return cancelled(d);
                        return tl::unexpected(std::move(placed.error()));
                    }
                    done->file = std::move(*placed);
                    d.range = verdict->kept;
                }
                auto duration_ms = check_complete(d, done->file);
                if (!duration_ms) return tl::unexpected(std::move(duration_ms.error()));
                done->duration_ms = *duration_ms;
                return done;
            }
            drop();
            missing = missing_between(verdict->lost);
            if (verdict->kind == cvt::vod::StretchVerdict::Kind::refuse) return failure(missing.sentence());
        } else {
            missing = missing_after_failed_run(d);
        }
        if (run == kStretchRuns) return failure(missing.sentence());
        d.emit_carried(fmt::format("Faltaba la parte del directo {}; reintentando el tramo (intento {} de {})",
                                   missing.words, run + 1, kStretchRuns));
        if (!pause_before_run(d, pause)) return cancelled(d);
        pause *= 2;
    }
}

// The metadata beside the file, then the last progress: the download is done.
tl::expected<VodDownloadResult, Error> record_download(Download& d, const Downloaded& done,
                                                       std::vector<cvt::vod::VodMarkerMetadata> markers) {
    const std::string media_path = text::utf8_lossy(done.file.string());
    cvt::vod::RecordingFacts facts;
    facts.quality = d.req.quality;
    facts.media_path = media_path;
    facts.duration_ms = done.duration_ms;
    facts.downloaded_at_unix_ms = now_unix_ms();
    facts.range = d.range;
    facts.markers = std::move(markers);
    auto metadata = cvt::vod::recording_metadata(d.req.stream, done.info, std::move(facts));
    if (auto stored = store_vod_metadata(d.app, done.file, metadata); !stored) return failure(stored.error());

    std::error_code ec;
    const auto size = fs::file_size(done.file, ec);
    const std::uint64_t bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    d.emit("VOD descargado", 100.0, bytes, bytes, 0, 0);
    d.app.media_grants().grant(media_path);
    return VodDownloadResult{media_path, std::move(metadata), false};
}

}  // namespace

tl::expected<VodDownloadResult, Error> fetch_twitch_vod(App& app, VodDownloadState& st, const VodRequest& req) {
    Download d(app, st, req);
    auto range = checked_range(req);
    if (!range) return tl::unexpected(std::move(range.error()));
    d.range = *range;
    if (auto hit = cached_stretch(app, req.stream.id, d.range)) return std::move(*hit);

    auto session = owner_session(app, req.stream);
    if (!session) return tl::unexpected(std::move(session.error()));
    auto counts = cvt::vod::download_mode_connections(req.mode);
    if (!counts) return failure(counts.error());
    d.counts = std::move(*counts);
    auto turn = DownloadTurn::take(st, req.order);
    if (!turn) return failure(kOneAtATimeText);
    d.turn.emplace(std::move(*turn));
    if (auto ready = prepare_run(d); !ready) return tl::unexpected(std::move(ready.error()));

    // The markers go into the metadata at the end; asked now, their request
    // runs while yt-dlp works instead of after it.
    auto markers = std::async(std::launch::async,
                              [&session, id = req.stream.id] { return twitch::fetch_stream_markers(*session, id); });
    auto done = download_file(d);
    if (!done) return tl::unexpected(std::move(done.error()));
    return record_download(d, *done, cvt::vod::markers_to_metadata(markers.get()));
}

}  // namespace cvt::app::vod

#include "vod/download.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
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
#include "vod/download_state.h"
#include "vod/download_steps.h"
#include "vod/files.h"
#include "vod/library.h"
#include "vod/progress.h"
#include "vod/segments.h"
#include "vod/stall.h"
#include "vod/stretch.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;
using cvt::vod::VodDownloadResult;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Below this much room the download stops before the drive fills.
constexpr std::uint64_t kLowSpaceBytes = 268435456;  // 256 MiB
// yt-dlp prints a line per fragment; the page and the drive need far fewer.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
// How often a wait for the flush of a checked file looks at the cancel.
constexpr auto kFlushLook = std::chrono::milliseconds(50);

// A stop before the drive fills keeps what a later run continues, if
// anything: a stretch keeps nothing (its segments go with its run folder).
const std::string kSpaceStop =
    "La descarga se detuvo para no llenar la unidad. El archivo parcial se conserva para reanudarla.";
const std::string kSpaceStopNothingKept =
    "La descarga se detuvo para no llenar la unidad. El VOD sigue sin estar en este equipo.";
const std::string kSpaceStopStretch =
    "La descarga se detuvo para no llenar la unidad. No se guardó el tramo: libera espacio y prueba de nuevo.";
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
// members the recording's metadata takes, and the address of the playlist a
// stretch is fetched from, are kept as a tree.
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

// `work` on a thread of its own, its answer in the future: unlike
// std::async's, that future does not wait for the work when it is let go, so
// a download that ends first (a cancel, a failure) answers at once while the
// work keeps to its own bound.
template <typename Work>
std::future<std::invoke_result_t<Work>> detached(Work work) {
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    std::thread([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

// The checks of a finished file: its data flushed to disk (the metadata
// written next must not outlive a recording lost in a crash, and that write's
// own flush would otherwise wait for all of it) while FFprobe reads it.
// yt-dlp names the file once it is in place and then still takes a while to
// exit, and FFprobe takes a while to start, so both begin at that line.
// A check that a cancel may end shares FFprobe with it, and its caller stops
// waiting for the flush: a slow drive takes a large file for many seconds,
// and the flush goes on by itself.
using ProbeAnswer = tl::expected<std::optional<media::MediaInfo>, std::string>;

struct FileCheck {
    fs::path path;
    std::future<ProbeAnswer> probed;
    std::future<void> flushed;

    static FileCheck start(fs::path p, std::function<void(std::optional<platform::ChildRef>)> share = {}) {
        auto flushed = detached([p] { platform::flush_file_to_disk(p); });
        auto probed = std::async(std::launch::async, [p, share = std::move(share)] {
            return media::probe_media(text::utf8_lossy(p.string()), share);
        });
        return {std::move(p), std::move(probed), std::move(flushed)};
    }
    // FFprobe's answer once the file is on the disk as well; none when
    // `cancel` (when given) came first.
    std::optional<ProbeAnswer> answer(const std::atomic<bool>* cancel) {
        auto probe = probed.get();
        while (flushed.wait_for(kFlushLook) != std::future_status::ready)
            if (cancel && cancel->load()) return std::nullopt;
        if (cancel && cancel->load()) return std::nullopt;
        return probe;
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
    // The connection count of the run that got through: a stretch's
    // segments are fetched as many at once.
    unsigned connections = 1;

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
};

// A later run continues a whole broadcast's partial data (fragments and
// ".part" files under the download's stem); a stretch's segments go with
// its run folder, so it starts again from its beginning.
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

tl::unexpected<Error> space_stopped(const Download& d) {
    if (d.range) return failure(kSpaceStopStretch);
    return failure(resumable_left(d) ? kSpaceStop : kSpaceStopNothingKept);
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
    // A stretch's run folder is named after the span it set out to fetch and
    // its file after the span that arrived, so an editor killed mid-stretch
    // leaves a folder no later target names: the dead ones of that shape go
    // before anything is written here, and before the free space is judged,
    // which their leftovers would otherwise take up for good.
    platform::remove_dead_temporaries_where(d.req.destination, cvt::vod::is_stretch_file_name);
    auto plan = plan_vod_download(planned_stream, d.req.destination, d.req.quality);
    if (!plan) return failure(plan.error());
    d.destination = plan->destination;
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
    d.run.describe_only = d.range.has_value();
    d.run.url = broadcast_page(stream.url, stream.id);
    return {};
}

// Reads one attempt's output: the file's name (whose checks start at once),
// the progress, and the two reasons to stop early, a cancel and a drive
// filling up.
void watch_output(Download& d, platform::Job& child, unsigned n, int fd, RunOutcome& outcome) {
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
    bool lost_child = false;
    auto child =
        platform::Job::start({.program = d.yt_dlp,
                              .args = cvt::vod::yt_dlp_arguments(d.run),
                              .bound = platform::StallBound{yt_dlp_stall_bound(),
                                                            [&d] { return bytes_written(d.destination, d.stem + "."); },
                                                            {}},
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
    });

    RunOutcome outcome;
    watch_output(d, *child, n, out.get(), outcome);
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
        if (outcome->space_stop) return space_stopped(d);
        if (d.st.cancel.load()) return cancelled(d);
        if (outcome->stalled) return failure(stalled_text());
        if (outcome->status.success()) {
            d.connections = n;
            return std::move(outcome->printed_path);
        }
        const bool another = attempt + 1 < d.counts.size();
        if (cvt::vod::is_throttling_error(another, outcome->last_error_line)) {
            d.emit_carried(connections_text("Twitch limitó la descarga; reanudando con", d.counts[attempt + 1]));
            continue;
        }
        return failure(attempt_failure_text(*outcome));
    }
    return std::optional<std::string>();
}

// The file is whole: FFprobe reads it and it lasts what was asked for. One
// that is not is set aside for diagnosis. Its duration. With `cancellable`,
// the download's cancel ends the checks at once (and nothing is set aside).
tl::expected<std::uint64_t, Error> check_complete(Download& d, const fs::path& file, bool cancellable = false) {
    // FFprobe reads a recording whose header is in front even when its end
    // never came, so its boxes are walked to the last byte as well.
    constexpr const char* kCutShortText = "El VOD descargado llegó a medias: al archivo le falta su final.";
    std::optional<std::string> reason;
    std::uint64_t duration_ms = 0;
    FileCheck check = d.early_check && d.early_check->path == file
                          ? std::move(*d.early_check)
                          : FileCheck::start(file, cancellable ? share_child(d.st) : nullptr);
    auto answer = check.answer(cancellable ? &d.st.cancel : nullptr);
    if (!answer) return cancelled(d);
    auto& probed = *answer;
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

// The file yt-dlp left, its info naming the broadcast asked for, and whole.
tl::expected<Downloaded, Error> find_download(Download& d, const std::optional<std::string>& printed_path) {
    std::optional<fs::path> printed;
    if (printed_path && !printed_path->empty()) printed = fs::path(*printed_path);
    auto file = find_downloaded_vod_file(printed, d.destination, d.stem);
    if (!file) return failure(kNoFileText);
    json::Value info = read_info_document(d.destination / (d.stem + ".info.json"));
    if (!cvt::vod::info_names_broadcast(info, d.req.stream.id)) return failure(kOtherVodText);
    auto duration_ms = check_complete(d, *file);
    if (!duration_ms) return tl::unexpected(std::move(duration_ms.error()));
    return Downloaded{std::move(*file), std::move(info), *duration_ms};
}

// The file of a stretch: yt-dlp described the broadcast (its info file
// names the media playlist of the format it chose), and the editor fetched
// the segments itself, so the span the file holds is known from the
// playlist, never read back from it. The file goes under the name of that
// span, never over another file.
tl::expected<Downloaded, Error> download_stretch(Download& d) {
    constexpr const char* kNotPlacedText = "No se pudo guardar el tramo del VOD: ";
    json::Value info = read_info_document(d.destination / (d.stem + ".info.json"));
    if (!cvt::vod::info_names_broadcast(info, d.req.stream.id)) return failure(kOtherVodText);
    const json::Value* url = info.is_object() ? info.find("url") : nullptr;
    if (!url || !url->is_string()) return failure(std::string(cvt::vod::kUnreadablePlaylistText));
    const fs::path stretch_file = d.destination / (d.stem + ".mp4");
    platform::ReservedFolder folder;
    // The run folder's name is the editor's own: the system's reason alone.
    if (auto r = folder.reserve([&](unsigned n) { return platform::temporary_name(stretch_file, n); }); !r)
        return failure(kStartFailedText + std::string(std::strerror(errno)));

    const cvt::vod::VodRange fetched = *d.range;
    const StretchRequest request{url->as_string(),
                                 fetched,
                                 d.req.from_ms.value_or(fetched.origin_ms),
                                 d.req.to_ms.value_or(cvt::util::sat_add(fetched.origin_ms, fetched.covers_ms)),
                                 d.connections,
                                 folder.path()};
    const StretchHooks hooks{d.st,
                             [&d](const StretchProgress& p) {
                                 d.carried.set({p.percent, p.downloaded, p.total});
                                 d.emit(connections_text("Descargando VOD con", d.connections), p.percent, p.downloaded,
                                        p.total, 0, 0);
                             },
                             [&d] {
                                 auto room = platform::free_disk_space(d.destination.string());
                                 return room && *room < kLowSpaceBytes;
                             },
                             [&d](const std::string& stage) { d.emit_carried(stage); }};
    auto got = fetch_stretch(request, hooks);
    if (!got) {
        if (got.error().kind == StretchFailure::Kind::cancelled) return cancelled(d);
        if (got.error().kind == StretchFailure::Kind::space) return space_stopped(d);
        return failure(std::move(got.error().text));
    }
    // A cancel as FFmpeg ended the file: nothing is placed.
    if (d.st.cancel.load()) return cancelled(d);
    // The file itself, whatever made it, holds the picture its segments
    // carried, with no hole the broadcast does not have; else it is never
    // placed. Its own sample table tells, read from its header: no tool
    // started and no frame read.
    {
        mp4::FileSource f(got->file);
        const auto timing = mp4::video_timing(f, f.length().value_or(0));
        if (auto wrong = cvt::vod::check_stretch_file(timing, got->media, got->kept.origin_ms)) return failure(*wrong);
    }
    const fs::path target = d.destination / (cvt::vod::download_stem(d.req.stream.id, got->kept) + ".mp4");
    // Never over another file, on whatever drive the user chose.
    if (auto placed = platform::place_without_replacing(got->file, target); !placed) {
        if (placed.error() == EEXIST) return failure(kNotPlacedText + target.filename().string() + " ya existe.");
        return failure(kNotPlacedText + std::string(std::strerror(placed.error())));
    }
    d.range = got->kept;
    auto duration_ms = check_complete(d, target, true);
    if (d.st.cancel.load()) {
        // The stretch is not kept: the file goes, placed a moment ago under
        // a name nobody else had.
        std::error_code removed;
        fs::remove(target, removed);
        return cancelled(d);
    }
    if (!duration_ms) return tl::unexpected(std::move(duration_ms.error()));
    return Downloaded{target, std::move(info), *duration_ms};
}

// yt-dlp's runs, then the file: a whole broadcast is yt-dlp's, checked; a
// stretch is fetched by the editor.
tl::expected<Downloaded, Error> download_file(Download& d) {
    auto printed_path = download_attempts(d);
    if (!printed_path) return tl::unexpected(std::move(printed_path.error()));
    if (!d.range) return find_download(d, *printed_path);
    return download_stretch(d);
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
    // runs while the broadcast downloads instead of after it.
    auto markers =
        detached([session = *session, id = req.stream.id] { return twitch::fetch_stream_markers(session, id); });
    auto done = download_file(d);
    if (!done) return tl::unexpected(std::move(done.error()));
    return record_download(d, *done, cvt::vod::markers_to_metadata(markers.get()));
}

}  // namespace cvt::app::vod

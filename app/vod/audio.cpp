#include "vod/audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "media/locators.h"
#include "mp4/container.h"
#include "platform/folders.h"
#include "platform/job.h"
#include "platform/read_some.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "text/utf8.h"
#include "vod/audio_steps.h"
#include "vod/checks.h"
#include "vod/download.h"
#include "vod/download_state.h"
#include "vod/library.h"
#include "vod/progress.h"
#include "vod/stall.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAudioCancelledText = "Descarga del audio cancelada.";
constexpr const char* kAudioCutShortText =
    "No se pudo bajar el audio del VOD: llegó a medias y le falta su final, así que no se ha guardado. Prueba de "
    "nuevo.";
// The name yt-dlp writes inside the run's own folder; it keeps the ".m4a"
// ending because yt-dlp picks its remux by the name's extension.
constexpr const char* kAudioInFolder = "audio.m4a";

// Editors before the run folder let yt-dlp write "audio-<id>.tmp.m4a" and
// its companions beside the audio files; the next fetch of the broadcast
// removes what a killed one left.
void remove_old_leftovers(const fs::path& folder, const std::string& video_id) {
    const std::string prefix = "audio-" + video_id + ".tmp.";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
        std::error_code rm;
        if (!it->is_directory(rm)) fs::remove(it->path(), rm);
    }
}

// A regular file itself, never through a link.
bool is_own_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string failed_text(const std::string& error_line) {
    const std::string detail = text::error_excerpt(error_line, 240);
    if (cvt::vod::is_missing_fragment_error(error_line))
        return "No se pudo bajar el audio del VOD: falta un trozo del directo y el audio quedaría incompleto, así "
               "que no se ha guardado. Prueba de nuevo más tarde. " +
               detail;
    if (detail.empty()) return "No se pudo bajar el audio del VOD.";
    return "No se pudo bajar el audio del VOD: " + detail;
}

std::string stalled_audio_text() {
    return fmt::format("No se pudo bajar el audio del VOD: yt-dlp pasó {} s sin avanzar. Prueba de nuevo.",
                       yt_dlp_stall_seconds());
}

// Reads yt-dlp's standard output to its end, each progress line an event.
void report_audio_progress(const App& app, const std::string& video_id, platform::UniqueFd out, platform::Job& job) {
    auto send = [&](const cvt::vod::AudioProgress& p, std::string stage) {
        VodProgressPayload payload;
        payload.video_id = video_id;
        payload.percent = p.percent;
        payload.downloaded_bytes = p.downloaded_bytes;
        payload.total_bytes = p.total_bytes;
        payload.stage = std::move(stage);
        emit_vod_progress(app, payload);
    };
    cvt::vod::AudioOutputReader reader(
        [&](const cvt::vod::AudioProgress& p) { send(p, std::string(cvt::vod::kAudioStage)); },
        [&](const cvt::vod::AudioProgress& p, const std::string& stage) { send(p, stage); });
    // Read to the end even after the reader stopped, so yt-dlp never waits on
    // a full pipe.
    char buf[8192];
    for (;;) {
        const ssize_t n = platform::read_some(out.get(), buf, sizeof buf);
        if (n <= 0) break;
        job.progressed();
        if (!reader.stopped()) reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    reader.finish();
}

}  // namespace

tl::expected<std::string, std::string> fetch_vod_audio(App& app, const std::string& video_id, const std::string& url,
                                                       std::uint64_t order) {
    AudioTurn turn(app.vod_download_state(), order);
    // First, so that a broken installation shows even when the file is here.
    auto yt_dlp = media::locate_yt_dlp(app.resource_dir(), turn.sharer());
    if (turn.cancelled()) return tl::unexpected(std::string(kAudioCancelledText));
    if (!yt_dlp) return tl::unexpected(std::string(kNoAudioDownloaderText));
    auto folder = vods_folder(app);
    if (!folder) return tl::unexpected(folder.error());
    if (auto made = platform::create_private_dir(*folder); !made)
        return tl::unexpected("No se pudo crear la carpeta de VOD: " + made.error().message());

    const fs::path audio = *folder / cvt::vod::audio_file_name(video_id);
    std::error_code ec;
    if (fs::is_regular_file(audio, ec)) return audio.string();

    platform::remove_dead_temporaries(*folder);
    remove_old_leftovers(*folder, video_id);
    // The run's own folder beside the audio file, private; yt-dlp's file and
    // its companions (resume notes, fragments, its remux) stay in it, and it
    // goes with them on every way out. A killed editor's folder is removed by
    // the sweep of dead writers' temporaries.
    platform::ReservedFolder run_folder;
    if (auto r = run_folder.reserve([&](unsigned n) { return platform::temporary_name(audio, n); }); !r)
        return tl::unexpected("No se pudo iniciar la descarga del audio: " + r.error());
    const fs::path temp = run_folder.path() / kAudioInFolder;

    auto child = platform::Job::start(
        {.program = *yt_dlp,
         .args = cvt::vod::audio_arguments(temp.string(), broadcast_page(url, video_id)),
         .bound =
             platform::StallBound{
                 yt_dlp_stall_bound(), [&run_folder] { return bytes_written(run_folder.path(), ""); }, {}},
         .out = platform::JobOutput::pipe(),
         .err = platform::JobOutput::pipe(),
         .share = turn.sharer()});
    if (!child) return tl::unexpected("No se pudo iniciar la descarga del audio: " + child.error());
    auto last_error = std::make_shared<LastLine>();
    auto errors = last_line_reader(child->take_stderr(), last_error, [&](std::string_view) { child->progressed(); });
    if (auto out = child->take_stdout()) report_audio_progress(app, video_id, std::move(out), *child);

    auto end = child->wait();
    errors.join();
    if (turn.cancelled()) return tl::unexpected(std::string(kAudioCancelledText));
    if (end && end->bound_hit) return tl::unexpected(stalled_audio_text());
    if (!end) return tl::unexpected("La descarga del audio no terminó bien: " + end.error());
    if (!end->status.success() || !is_own_file(temp)) return tl::unexpected(failed_text(last_error->get()));
    // yt-dlp ends with success when a server sent fewer bytes than the file
    // has but announced that few; such a file never takes the audio's name.
    if (!mp4::is_whole(temp)) return tl::unexpected(std::string(kAudioCutShortText));

    // yt-dlp makes its files as the umask says; in the data folder they are
    // the owner's alone.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(temp, audio, ec);
    if (ec) return tl::unexpected(failed_text(ec.message()));
    return audio.string();
}

}  // namespace cvt::app::vod

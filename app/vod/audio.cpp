#include "vod/audio.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "media/locators.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/read_some.h"
#include "text/utf8.h"
#include "vod/audio_steps.h"
#include "vod/checks.h"
#include "vod/download.h"
#include "vod/download_state.h"
#include "vod/library.h"
#include "vod/progress.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

namespace {

// Removes what runs left under the temporary name, now and on every way
// out: after a good run its file has been moved into place, so only yt-dlp's
// companions go. Errors are ignored: a leftover is removed again before the
// next run.
class Leftovers {
public:
    Leftovers(fs::path folder, std::string video_id) : folder_(std::move(folder)), id_(std::move(video_id)) {
        remove();
    }
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;
    ~Leftovers() { remove(); }
    void remove() const {
        std::error_code ec;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!cvt::vod::is_audio_leftover(name, id_)) continue;
            std::error_code rm;
            if (!it->is_directory(rm)) fs::remove(it->path(), rm);
        }
    }

private:
    fs::path folder_;
    std::string id_;
};

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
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

}  // namespace

tl::expected<std::string, std::string> fetch_vod_audio(const App& app, const std::string& video_id,
                                                       const std::string& url) {
    // First, so that a broken installation shows even when the file is here.
    auto yt_dlp = media::locate_yt_dlp(app.resource_dir());
    if (!yt_dlp) return tl::unexpected(std::string(kNoAudioDownloaderText));
    auto folder = vods_folder(app);
    if (!folder) return tl::unexpected(folder.error());
    if (auto made = platform::create_private_dir(*folder); !made)
        return tl::unexpected("No se pudo crear la carpeta de VOD: " + made.error().message());
    std::error_code ec;

    const fs::path audio = *folder / cvt::vod::audio_file_name(video_id);
    if (is_file(audio)) return audio.string();

    // A file under the temporary name is a run the editor could not see to
    // its end: never taken for the broadcast's sound.
    const Leftovers leftovers(*folder, video_id);
    const fs::path temp = *folder / cvt::vod::audio_temp_name(video_id);

    auto child =
        platform::Child::spawn(*yt_dlp, cvt::vod::audio_arguments(temp.string(), broadcast_page(url, video_id)));
    if (!child) return tl::unexpected("No se pudo iniciar la descarga del audio: " + child.error());
    auto last_error = std::make_shared<LastLine>();
    auto errors = last_line_reader(child->take_stderr(), last_error);

    auto out = child->take_stdout();
    if (out) {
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
        // Read to the end even after the reader stopped, so yt-dlp never
        // waits on a full pipe.
        char buf[8192];
        for (;;) {
            const ssize_t n = platform::read_some(out.get(), buf, sizeof buf);
            if (n <= 0) break;
            if (!reader.stopped()) reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        reader.finish();
        out.reset();
    }

    auto status = child->wait();
    errors.join();
    if (!status) return tl::unexpected("La descarga del audio no terminó bien: " + status.error());
    if (!status->success() || !is_file(temp)) return tl::unexpected(failed_text(last_error->get()));

    // yt-dlp makes its files as the umask says; in the data folder they are
    // the owner's alone.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(temp, audio, ec);
    if (ec) return tl::unexpected(failed_text(ec.message()));
    return audio.string();
}

}  // namespace cvt::app::vod

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "commands.h"
#include "commands/answers.h"
#include "config.h"
#include "ffmpeg/encoder.h"
#include "json/writer.h"
#include "media/curl.h"
#include "media/locators.h"
#include "media/tools.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "shell/fonts.h"
#include "shell/startup.h"
#include "shell/updater.h"
#include "whisper/models.h"
#include "whisper/whisper_cli.h"

namespace cvt::app::cmd {

Answer list_fonts(App& app, const Args&) {
    std::vector<FontRow> rows;
    for (const auto& f : shell::installed_fonts()) {
        // The title editor offers these files, and the preview loads the one
        // chosen.
        if (shell::is_web_font_file(f.path)) app.media_grants().grant(f.path);
        rows.push_back({f.name, f.path});
    }
    return ok(rows);
}

Answer startup_clip(App& app, const Args&) {
    auto clip = shell::startup_clip_of(app.args());
    if (!clip) return ok_null();
    return ok(*clip);
}

Answer engine_status(App& app, const Args&) {
    const auto resources = std::optional<std::filesystem::path>(app.resource_dir());
    // Each lookup starts a program (yt-dlp is a Python start, the encoder probe
    // trial-encodes); they are independent, so the answer waits for the
    // slowest rather than for their sum.
    auto ffprobe_found = std::async(std::launch::async, [] { return media::locate_tool("ffprobe").has_value(); });
    auto yt_dlp_found = std::async(std::launch::async, [&] { return media::locate_yt_dlp(resources).has_value(); });
    auto whisper_found = std::async(std::launch::async, [&] { return whisper::locate_whisper_cli(app).has_value(); });
    auto ffmpeg = media::locate_tool("ffmpeg");
    EngineStatus s;
    s.channel = config::kChannel;
    s.encoder = ffmpeg ? std::string(ffmpeg::encoder_name(media::probe_encoder(*ffmpeg))) : "n/d";
    s.face_detector = false;
    s.ffmpeg = ffmpeg.has_value();
    s.version = shell::version_text(*shell::parse_version(config::kVersion));
    s.whisper_model = whisper::find_installed_model(app, "ggml-base.bin").has_value();
    s.whisper_model_name = "base";
    s.whisper = whisper_found.get();
    s.ffprobe = ffprobe_found.get();
    s.yt_dlp = yt_dlp_found.get();
    return ok(s);
}

Answer check_update(App&, const Args&) {
    auto updater = shell::Updater::from_config();
    if (!updater) return reject(updater.error());
    auto release = updater->check();
    if (!release) return reject(release.error());
    UpdateCheck answer;
    if (*release) answer = {true, (*release)->version, (*release)->notes, (*release)->date};
    return ok(answer);
}

Answer install_update(App&, const Args&) {
    auto updater = shell::Updater::from_config();
    if (!updater) return reject(updater.error());
    auto release = updater->check();
    if (!release) return reject(release.error());
    if (!*release) return reject("Ya estás en la última versión.");
    const auto exe_dir = platform::executable_dir();
    if (!exe_dir) return reject("No se pudo instalar la actualización: no se sabe dónde está la aplicación.");
    const std::filesystem::path& app_dir = *exe_dir;
    platform::ReservedFile package;
    if (auto got = updater->download(**release, app_dir, package); !got) return reject(got.error());
    if (auto installed = shell::install_package(package.path(), app_dir); !installed) return reject(installed.error());
    // The restart replaces this process: nothing after it would remove the package.
    package.remove();
    return reject(shell::restart_into(app_dir));
}

namespace {

// The change log's own texts; the first stands for every failure to reach it.
constexpr const char* kChangelogUnreachable = "No se pudo conectar para leer las novedades.";
constexpr const char* kChangelogTimedOut = "El servidor de las novedades no respondió a tiempo.";
constexpr const char* kChangelogTooLarge = "Las novedades pasan de 8 MiB: eso no es un registro de cambios.";
constexpr std::uint64_t kMaxChangelogBytes = 8ull << 20;

}  // namespace

Answer changelog(App&, const Args&) {
    const std::string url = platform::env_or("CORVANTA_CHANGELOG_URL", config::kChangelogUrl);
    // A change log is text for people, yet a long one is still read whole
    // and drawn: more room than an API answer, still a bound.
    media::CurlRequestOptions options;
    options.max_bytes = kMaxChangelogBytes;
    auto answer = media::curl_exchange({"--url", url}, options);
    if (!answer) {
        switch (answer.error().fault) {
            case media::CurlFault::timed_out: return reject(kChangelogTimedOut);
            case media::CurlFault::too_large: return reject(kChangelogTooLarge);
            default: return reject(kChangelogUnreachable);
        }
    }
    if (answer->status != 200) {
        return reject("Las novedades no están disponibles ahora mismo (" + std::to_string(answer->status) + ").");
    }
    auto doc = json::parse(answer->body);
    if (!doc) return reject("Novedades ilegibles: " + doc.error().text());
    // Answered as a generic map: every object's keys in ascending byte order.
    json::sort_keys(*doc);
    return json::to_compact(*doc);
}

}  // namespace cvt::app::cmd

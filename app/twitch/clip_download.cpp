#include "twitch/clip_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string_view>
#include <variant>

#include "media/curl.h"
#include "media/ffmpeg_runner.h"
#include "media/probe.h"
#include "mp4/container.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "twitch/account.h"
#include "twitch/endpoints.h"
#include "twitch/helix.h"
#include "twitch/link.h"
#include "text/lines.h"

namespace cvt::app::twitch {

namespace ct = cvt::twitch;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEvent = "twitch://progress";
// Every failed transfer starts with this; what happened follows it.
constexpr std::string_view kDownloadFailed = "La descarga del clip falló: ";
constexpr std::string_view kClipTooLarge =
    "se detuvo al pasar de 500 MiB, más de lo que puede ocupar un clip de Twitch.";
constexpr std::string_view kNotAVideo = "Lo descargado no es un vídeo: no se ha guardado el clip.";
constexpr std::string_view kCutShort =
    "La descarga del clip llegó a medias: al vídeo le falta su final, así que no se ha guardado. Prueba de nuevo.";

std::string download_failed(const std::string& why) { return "No se pudo descargar el clip: " + why; }

void progress(const App& app, double percent, std::string stage) {
    (void)media::emit_progress(app, kEvent, media::ProgressPayload{percent, std::move(stage)});
}

// Twitch clips last 60 s at most; at the service's highest source bitrate
// that is well under 200 MB, so 500 MiB leaves room for any clip and still
// stops an address that serves without end.
constexpr std::uint64_t kMaxClipBytes = 500ull << 20;

// Twitch serves its clips as MP4, which opens with an `ftyp` box. Anything
// else is refused at its first bytes instead of after 500 MiB of junk;
// ffprobe still judges the whole.
bool starts_like_mp4(std::string_view start) {
    mp4::MemorySource head(start);
    return mp4::starts_with_file_type(head, start.size());
}

}  // namespace

tl::expected<ct::TwitchClipFile, std::string> download_twitch_clip(const App& app, const std::string& url) {
    auto link = ct::parse_twitch_link(url);
    if (!link)
        return tl::unexpected("Esa URL no es de un clip de Twitch: " + std::string(ct::link_error_name(link.error())));
    if (std::holds_alternative<ct::Vod>(*link))
        return tl::unexpected(std::string("Los VOD completos no se descargan por la API: usa un clip."));
    const std::string slug = std::get<ct::Clip>(*link).slug;

    const TwitchCredentials session = stored_or_empty(app);
    if (session.access_token.empty())
        return tl::unexpected(std::string("Conecta tu cuenta de Twitch antes de traer un clip."));

    progress(app, 25, "Buscando el clip…");
    auto clip_reply = helix_get(helix_url("clips?id=" + slug), session);
    if (!clip_reply) return tl::unexpected(clip_reply.error());
    auto facts = ct::read_clip_facts(*clip_reply);
    if (!facts) return tl::unexpected(facts.error());

    // The game is a nicety: a failed request leaves it empty.
    std::string game;
    if (!facts->game_id.empty()) {
        if (auto games = helix_get(helix_url("games?id=" + facts->game_id), session)) game = ct::read_game_name(*games);
    }

    progress(app, 45, "Pidiendo el enlace de descarga…");
    if (session.user_id.empty())
        return tl::unexpected(std::string("La sesión de Twitch no dice quién eres: vuelve a conectarla."));
    auto downloads = helix_get(helix_url("clips/downloads?broadcaster_id=" + facts->broadcaster_id +
                                         "&clip_id=" + slug + "&editor_id=" + session.user_id),
                               session);
    if (!downloads) {
        std::string text = downloads.error();
        if (text.find("403") != std::string::npos)
            text += "\n\nSolo se pueden descargar clips de tu propio canal o de uno donde seas editor.";
        return tl::unexpected(text);
    }
    auto address = ct::choose_download_url(*downloads);
    if (!address) return tl::unexpected(address.error());
    // The address comes from the service's reply: curl gets it only when it
    // is a web address of the kind we expect, never an option or a local file.
    const auto plain_http = plain_http_media_origin();
    if (!ct::is_safe_download_url(*address, plain_http))
        return tl::unexpected(std::string("Twitch devolvió un enlace de descarga que no es seguro."));

    auto data = app.data_dir();
    if (!data) return tl::unexpected(std::string(platform::kProfileNotFoundText) + data.error());
    const fs::path folder = *data / "clips";
    if (auto made = platform::create_private_dir(folder); !made)
        return tl::unexpected("No se pudo crear la carpeta de clips: " + made.error().message());
    const std::string name = ct::clip_file_name(slug);
    const fs::path target = folder / name;

    progress(app, 60, "Descargando «" + facts->title + "»…");
    platform::ReservedFile part;
    if (auto r =
            part.reserve([&](unsigned n) { return platform::temporary_name(folder / ("." + name), n, ".part"); }, 0600);
        !r)
        return tl::unexpected(download_failed(r.error()));
    {
        platform::UniqueFd out(::open(part.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!out) return tl::unexpected(download_failed(std::strerror(errno)));
        media::CurlPlan plan;
        plan.urls_on_stdin = true;
        plan.max_bytes = kMaxClipBytes;
        plan.start_bytes = mp4::kFileTypeBytes;
        plan.accept_start = starts_like_mp4;
        auto run = media::curl_transfer({"--fail", "--location", "--url", *address}, plan, out.get());
        if (!run) return tl::unexpected(download_failed(run.error()));
        if (run->too_large) return tl::unexpected(std::string(kDownloadFailed) + std::string(kClipTooLarge));
        if (run->refused_start) return tl::unexpected(std::string(kNotAVideo));
        if (!run->ok()) {
            const std::string line = run->last_error_line();
            std::string text = std::string(kDownloadFailed) + run->failure_sentence();
            if (!line.empty()) text += " " + line;
            return tl::unexpected(text);
        }
    }
    // Only a whole video takes the clip's name: an address that served
    // something else, or fewer bytes than the clip has (curl ends with
    // success when the server announced that few), leaves nothing in the
    // folder. FFprobe alone would pass a cut clip whose header is in front;
    // what it refuses is no video at all, cut or not.
    auto probed = media::probe_media(part.path().string());
    if (!probed) return tl::unexpected(std::string(kNotAVideo));
    if (!*probed) return tl::unexpected(std::string("Falta ffprobe: no se puede comprobar el clip descargado."));
    if (!mp4::is_whole(part.path())) return tl::unexpected(std::string(kCutShort));
    if (auto moved = part.replace(target); !moved) return tl::unexpected(download_failed(moved.error()));

    progress(app, 100, "Clip descargado");
    return ct::TwitchClipFile{target.string(), facts->title, std::move(game), slug};
}

}  // namespace cvt::app::twitch

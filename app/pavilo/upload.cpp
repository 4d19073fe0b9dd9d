/*
 * Sends one exported clip in a fixed run of steps: digest and probe, request for a place, checks
 * on the answer, the PUT, the confirmation. Each step returns at its first failure with text for
 * the user, so the confirmation is sent only after the PUT has succeeded. The digest goes into the
 * request and also gives the client id that the confirmation carries.
 */
#include "pavilo/upload.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <vector>

#include "media/curl.h"
#include "media/ffmpeg_runner.h"
#include "media/probe.h"
#include "pavilo/clip_check.h"
#include "pavilo/http.h"
#include "pavilo/link.h"
#include "pavilo/records.h"
#include "platform/process.h"
#include "whisper/models.h"

namespace cvt::app::pavilo {

namespace {

// The PUT to the place the service handed out. The address and its headers
// are often signed, so they reach curl on its standard input. The answer is
// read and dropped.
tl::expected<void, std::string> put_file(const std::string& url, const cvt::pavilo::UploadTarget& target,
                                         const std::string& path) {
    // Without --fail curl would exit with zero when the server refuses the PUT with a 4xx or 5xx
    // status.
    std::vector<std::string> args{"--fail", "-X", "PUT", "--url", url, "--upload-file", path};
    // The headers go out as the service gave them; the caller has already passed each through
    // upload_header_allowed.
    for (const auto& [name, value] : target.headers) {
        args.emplace_back("-H");
        args.push_back(name + ": " + value);
    }
    media::CurlPlan plan;
    plan.urls_on_stdin = true;
    auto run = media::curl_transfer(args, plan, -1);
    // The particular endings are told apart before the general ok() test, so each keeps its own
    // words; what is left is explained from curl's error output.
    if (!run) return tl::unexpected("No se pudo subir el clip: " + run.error());
    if (run->too_large)
        return tl::unexpected(std::string(cvt::pavilo::kUploadFailedText) + "el Pavilo respondió de más.");
    if (run->stalled || run->unanswered)
        return tl::unexpected(std::string(cvt::pavilo::kUploadFailedText) + run->failure_sentence());
    if (!run->ok()) return tl::unexpected(cvt::pavilo::put_failure_text(run->err));
    return {};
}

}  // namespace

// The result is dropped, so a progress event that cannot be delivered does not stop the upload.
void emit_pavilo_progress(const App& app, double percent, std::string stage) {
    (void)media::emit_progress(app, kProgressEvent, {percent, std::move(stage)});
}

tl::expected<std::string, std::string> send_clip_to_pavilo(const App& app, const std::string& path,
                                                           const std::optional<cvt::pavilo::ClipOrigin>& source) {
    const std::string name = clip_file_name(path);

    emit_pavilo_progress(app, 5, "Mirando el clip…");
    // The digest reads the whole file while ffprobe starts and reads its
    // index; the stages are still shown in their order.
    auto pending_digest = std::async(std::launch::async, [path] { return whisper::sha256_file_hex(path); });
    auto probed = media::probe_media(path);
    // There are two layers: the outer error is a probe that failed, while an empty inner value
    // means ffprobe is missing.
    if (!probed) return tl::unexpected(probed.error());
    if (!*probed) return tl::unexpected(std::string("Falta ffprobe: no se puede describir el clip."));
    const auto& info = **probed;

    std::error_code ec;
    // The error_code form turns an unreadable file into a message for the user instead of an
    // exception.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return tl::unexpected(kClipUnreadableText + ec.message());

    emit_pavilo_progress(app, 15, "Calculando la huella…");
    auto digest = pending_digest.get();
    if (!digest) return tl::unexpected(digest.error());

    // The values are given by position, so this order must follow UploadVideo's own.
    cvt::pavilo::UploadVideo video{info.duration_ms, name, info.fps, info.height, *digest, size, info.width};
    const std::string client_id = cvt::pavilo::client_asset_id(*digest);
    emit_pavilo_progress(app, 25, "Pidiendo sitio en el Pavilo…");
    // A clip without a known source is sent with a default ClipOrigin.
    const std::string request =
        cvt::pavilo::upload_request_body(kEditorVersion, video, source.value_or(cvt::pavilo::ClipOrigin{}));
    auto reply = call_pavilo_json_text(app, "POST", cvt::pavilo::kUploadUrlPath, request);
    if (!reply) return tl::unexpected(reply.error());

    auto target = cvt::pavilo::find_video_target(*reply);
    if (!target) return tl::unexpected(std::string("El Pavilo no devolvió enlace para el vídeo"));
    if (!target->url) return tl::unexpected(std::string("El enlace de subida llegó vacío"));
    // The address comes out of the reply, so it is checked against base_url() before a byte of the
    // clip leaves.
    if (!cvt::pavilo::upload_address_allowed(*target->url, base_url()))
        return tl::unexpected(std::string(cvt::pavilo::kUnsafeUploadAddress));
    // One header that is not allowed refuses the whole upload; none is dropped quietly.
    for (const auto& [header, value] : target->headers)
        if (!cvt::pavilo::upload_header_allowed(header, value))
            return tl::unexpected(std::string(cvt::pavilo::kUnusableUploadHeader));

    emit_pavilo_progress(app, 40, "Subiendo el clip…");
    if (auto put = put_file(*target->url, *target, path); !put) return tl::unexpected(put.error());

    emit_pavilo_progress(app, 90, "Confirmando…");
    const std::string complete = cvt::pavilo::complete_request_body(cvt::pavilo::asset_id_of(*reply), client_id);
    auto confirmed = call_pavilo_json_text(app, "POST", cvt::pavilo::kCompletePath, complete);
    if (!confirmed) return tl::unexpected(confirmed.error());

    emit_pavilo_progress(app, 100, "En el calendario del Pavilo");
    // By now the service has accepted the confirmation, so a missing id is not treated as a
    // failure.
    return cvt::pavilo::string_member(*confirmed, "assetId").value_or("enviado");
}

}  // namespace cvt::app::pavilo

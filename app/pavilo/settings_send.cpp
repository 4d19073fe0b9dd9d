/*
 * Delivers a whole file in one JSON request to the address in the stored settings, not to
 * base_url(). The cheap checks come first, then the file is read, encoded and written into a
 * temporary request file that curl posts. Progress is reported at 20, 55 and 100, the last only
 * once the reply counts as accepted.
 */
#include "pavilo/settings_send.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "media/tools.h"
#include "pavilo/clip_check.h"
#include "pavilo/http.h"
#include "pavilo/records.h"
#include "pavilo/service.h"
#include "pavilo/store.h"
#include "pavilo/upload.h"
#include "twitch/account.h"

namespace cvt::app::pavilo {

namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& bytes) {
    // The macro's length includes the terminating NUL: 3 bytes need 4 characters, so it gives 5.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise end up inside the JSON string; Base64 text holds none
    // of its own, so strlen finds the true end.
    out.resize(std::strlen(out.c_str()));
    return out;
}

tl::expected<std::string, std::string> read_whole(const std::string& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected(std::string(std::strerror(errno)));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return tl::unexpected(std::string(std::strerror(errno)));
    // Reaching the end early sets eof and fail but not bad, so a file that shrank after it was
    // measured is kept as far as it goes: 1000 bytes expected and 600 read leaves 600. One that
    // grew is cut at `size`, which keeps it within the limit already checked.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

tl::expected<std::string, std::string> send_file_to_pavilo(const App& app, const std::string& path) {
    std::error_code ec;
    // A lookup error also answers false here, so it is reported as a missing file.
    if (!fs::is_regular_file(path, ec)) return tl::unexpected("No existe el archivo: " + path);
    auto settings = load_pavilo_settings(app);
    if (!settings)
        return tl::unexpected(
            std::string("Falta conectar el Pavilo: indica su dirección, el secreto y tus identificadores."));
    if (auto refused = cvt::pavilo::inline_extension_refusal(path)) return tl::unexpected(*refused);
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return tl::unexpected("No se pudo leer el archivo: " + ec.message());
    if (auto refused = cvt::pavilo::inline_size_refusal(size)) return tl::unexpected(*refused);

    emit_pavilo_progress(app, 20, "Preparando el envío…");
    auto bytes = read_whole(path, size);
    if (!bytes) return tl::unexpected(kClipUnreadableText + bytes.error());

    const std::string name = clip_file_name(path);
    // No Twitch account is required, unlike in linking: the request is authorized by the secret
    // from the settings.
    const auto twitch = twitch::stored_or_empty(app);
    cvt::pavilo::MediaUpload upload{base64(*bytes), name,           settings->guild_id,
                                    twitch.login,   twitch.user_id, settings->user_id};
    bytes->clear();
    // Base64 grows the data by a third: a 10 MiB file becomes 13,981,016 characters. The body
    // therefore travels as a file, which curl reads through the `@` and posts byte for byte.
    auto request = media::write_temp_file("pavilo", ".json", cvt::pavilo::media_upload_body(upload));
    if (!request) return tl::unexpected(request.error());

    emit_pavilo_progress(app, 55, "Enviando «" + name + "»…");
    // The curl layer checks the address again: the secret goes over https,
    // or plain http to this machine, whatever the stored file says.
    auto answer =
        service_request({settings->base_url + std::string(cvt::pavilo::kMediaUploadPath), "-X", "POST", "-H",
                         std::string(cvt::pavilo::kJsonContentType), "-H", "X-Overlay-Secret: " + settings->secret,
                         "--data-binary", "@" + request->path().string()});
    // Only a request without a reply ends here; an HTTP error status is an answer and is judged
    // below together with the body.
    if (!answer) return tl::unexpected(answer.error());
    const json::Value reply = cvt::pavilo::parse_or_null(answer->body);
    if (!cvt::pavilo::media_upload_accepted(answer->status, reply))
        return tl::unexpected(fmt::format("El Pavilo rechazó el clip ({}): {}", answer->status,
                                          cvt::pavilo::refusal_text(reply, answer->body, {"error"})));
    emit_pavilo_progress(app, 100, "Clip enviado al Pavilo");
    return cvt::pavilo::media_url(reply).value_or("enviado");
}

}  // namespace cvt::app::pavilo

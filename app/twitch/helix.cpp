/*
 * Builds Helix addresses and sends the authenticated GET, turning each outcome into parsed JSON or
 * a sentence for the user. Callers pass a session they have already loaded; nothing here refreshes
 * or stores it.
 */
#include "twitch/helix.h"

#include "media/curl.h"
#include "twitch/endpoints.h"
#include "twitch/reply.h"

namespace cvt::app::twitch {

std::string helix_url(std::string_view path) { return helix_base() + std::string(path); }

tl::expected<json::Value, std::string> helix_get(const std::string& url,
                                                 const cvt::twitch::TwitchCredentials& session) {
    // Checked before curl runs, so no request leaves with an empty bearer token.
    if (session.access_token.empty()) return tl::unexpected(std::string("No hay sesión de Twitch: conéctala primero"));
    auto reply = media::curl_request(
        {url, "-H", "Client-Id: " + std::string(client_id()), "-H", "Authorization: Bearer " + session.access_token});
    if (!reply) return tl::unexpected(reply.error());
    if (reply->status == 200) {
        auto doc = json::parse(reply->body);
        if (!doc) return tl::unexpected("Respuesta de Twitch ilegible: " + doc.error().text());
        return std::move(*doc);
    }
    // The one status with its own sentence, because connecting again cures it.
    if (reply->status == 401) return tl::unexpected(std::string("La sesión de Twitch caducó: vuelve a conectarla"));
    return tl::unexpected(cvt::twitch::twitch_error_text(reply->status, reply->body));
}

}  // namespace cvt::app::twitch

/*
 * Trades the stored Twitch token for a credential of the service and makes JSON calls that carry
 * it. A call starts from the link in pavilo.json, links first when there is none, and links again
 * after a first 401. Linking saves what it obtains, so later calls find it in the file.
 */
#include "pavilo/link.h"

#include <optional>

#include "json/value.h"
#include "pavilo/http.h"
#include "pavilo/service.h"
#include "pavilo/store.h"
#include "twitch/account.h"

namespace cvt::app::pavilo {

tl::expected<cvt::pavilo::PaviloLink, std::string> link_pavilo_account(const App& app) {
    const auto twitch = twitch::stored_or_empty(app);
    if (twitch.access_token.empty())
        return tl::unexpected(std::string("Conecta tu cuenta de Twitch antes de vincular el Pavilo."));
    const std::string body = cvt::pavilo::claim_request_body(kEditorVersion, twitch.login, twitch.access_token);
    auto answer = json_request("POST", cvt::pavilo::kClaimTwitchPath, {}, body);
    if (!answer) return tl::unexpected(answer.error());
    // Parsed before the status is looked at, because both the claim and the refusal text are read
    // from it.
    const json::Value reply = cvt::pavilo::parse_or_null(answer->body);
    if (answer->status == 200) {
        const auto claim = cvt::pavilo::read_claim_reply(reply);
        // Checked before the save, so a 200 without a credential cannot overwrite a link that is
        // already stored.
        if (claim.credential.empty()) return tl::unexpected(std::string("El Pavilo no devolvió credencial"));
        cvt::pavilo::PaviloLink link{claim.credential, claim.connector_id, claim.corv_id, claim.login};
        // A link that cannot be stored is a failure, even though the service has already issued
        // the credential.
        if (auto saved = save_pavilo_link(app, link); !saved) return tl::unexpected(saved.error());
        return link;
    }
    if (answer->status == 404)
        return tl::unexpected(
            std::string("Tu cuenta de Twitch todavía no tiene CorvID. Entra una vez en Corvanta "
                        "Pavilo y vuelve a intentarlo."));
    return tl::unexpected("El Pavilo no aceptó la vinculación: " +
                          cvt::pavilo::refusal_text(reply, answer->body, {"message"}));
}

tl::expected<json::Value, std::string> call_pavilo_json(const App& app, std::string_view method, std::string_view path,
                                                        const json::Value& body) {
    std::optional<std::string> data;
    if (!body.is_null()) data = cvt::pavilo::compact_sorted(body);
    return call_pavilo_json_text(app, method, path, data);
}

tl::expected<json::Value, std::string> call_pavilo_json_text(const App& app, std::string_view method,
                                                             std::string_view path,
                                                             const std::optional<std::string>& data) {
    auto link = load_pavilo_link(app);
    if (!link.present()) {
        auto linked = link_pavilo_account(app);
        if (!linked) return tl::unexpected(linked.error());
        link = *linked;
    }
    // Only a 401 on the first pass loops; every other outcome returns, so the request goes out
    // twice at most. With 401 then 200, the second reply is the answer; with 401 twice, the second
    // becomes the refusal text. A link made just above does not use up the retry.
    for (int attempt = 0;; ++attempt) {
        // Built inside the loop so that the second pass carries the new credential.
        auto answer = json_request(method, path, {"Authorization: Bearer " + link.credential}, data);
        if (!answer) return tl::unexpected(answer.error());
        if (answer->status == 401 && attempt == 0) {
            auto relinked = link_pavilo_account(app);
            if (!relinked) return tl::unexpected(relinked.error());
            link = *relinked;
            continue;
        }
        if (answer->status == 200) {
            // A 200 must hold valid JSON, since the caller gets the parsed value; refusals below
            // tolerate a body that does not parse.
            auto parsed = json::parse(answer->body);
            if (!parsed) return tl::unexpected("Respuesta del Pavilo ilegible: " + parsed.error().text());
            return std::move(*parsed);
        }
        return tl::unexpected(
            cvt::pavilo::refusal_text(cvt::pavilo::parse_or_null(answer->body), answer->body, {"message", "error"}));
    }
}

}  // namespace cvt::app::pavilo

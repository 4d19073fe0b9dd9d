/*
 * Logs in by device code: start_login obtains the code and opens the page, then finish_login polls
 * with that code until tokens arrive. The session under construction lives only in finish_login's
 * local copy, first filled with the tokens, then with the user's identity, and written to disk
 * last. revoke_token stands apart and touches no stored session.
 */
#include "twitch/login.h"

#include <chrono>
#include <thread>

#include "media/curl.h"
#include "platform/browser.h"
#include "twitch/account.h"
#include "twitch/endpoints.h"
#include "twitch/helix.h"
#include "twitch/reply.h"

namespace cvt::app::twitch {

namespace ct = cvt::twitch;

tl::expected<ct::DeviceCodeStart, std::string> start_login() {
    auto reply = media::curl_request({"-X", "POST", identity_url() + "/oauth2/device", "-d",
                                      "client_id=" + std::string(client_id()), "--data-urlencode",
                                      "scopes=" + std::string(ct::kRequestedScopes)});
    if (!reply) return tl::unexpected(reply.error());
    if (reply->status != 200)
        return tl::unexpected("Twitch no aceptó el inicio de sesión. " +
                              ct::twitch_error_text(reply->status, reply->body));
    auto doc = json::parse(reply->body);
    if (!doc) return tl::unexpected("Respuesta ilegible: " + doc.error().text());
    // The activation page and the two origins go in with the reply, so the reader can weigh the
    // address the service names against them before a browser opens it.
    auto start = ct::read_device_code_start(*doc, activation_page(), web_origin(), identity_origin());
    // Without a browser the user can still type the code on the page.
    (void)platform::open_in_browser(start.verification_uri);
    return start;
}

tl::expected<void, std::string> revoke_token(const std::string& access_token) {
    // The token goes in the form body, which curl reads from its standard
    // input with every other option: never on its command line.
    auto reply =
        media::curl_request({"-X", "POST", identity_url() + "/oauth2/revoke", "-d",
                             "client_id=" + std::string(client_id()), "--data-urlencode", "token=" + access_token});
    // Both failures begin with kRevokeFailed, which tells the user that the local session is
    // already forgotten; the caller must therefore have dropped it.
    if (!reply) return tl::unexpected(std::string(kRevokeFailed) + reply.error());
    if (reply->status != 200)
        return tl::unexpected(std::string(kRevokeFailed) + ct::twitch_error_text(reply->status, reply->body));
    return {};
}

tl::expected<ct::TwitchStatus, std::string> finish_login(const App& app, const std::string& device_code,
                                                         std::uint64_t interval, std::uint64_t expires_in) {
    using clock = std::chrono::steady_clock;
    // Starts from the stored session, so fields that the replies do not set keep their earlier
    // values.
    ct::TwitchCredentials session = stored_or_empty(app);
    auto wait = std::chrono::seconds(ct::login_wait_seconds(interval));
    // Counted on the steady clock, so a change of the system time neither shortens nor stretches
    // the login.
    const auto deadline = clock::now() + std::chrono::seconds(ct::login_deadline_seconds(expires_in));
    const std::string token_url = identity_url() + "/oauth2/token";
    for (;;) {
        if (clock::now() > deadline) return tl::unexpected(std::string("El código caducó. Vuelve a intentarlo."));
        // Sleeps before the first request too, as the user has yet to type the code. The deadline
        // is checked only before the sleep: with a wait of 5 s and a deadline at 30 s, a check at
        // 29 s still leads to a poll at about 34 s.
        std::this_thread::sleep_for(wait);
        auto reply = media::curl_request({"-X", "POST", token_url, "-d", "client_id=" + std::string(client_id()), "-d",
                                          "device_code=" + device_code, "-d",
                                          "grant_type=urn:ietf:params:oauth:grant-type:device_code"});
        if (!reply) return tl::unexpected(reply.error());
        // A body that is not JSON becomes null, so an error page still reaches the status check
        // below instead of ending the login with a parse error.
        const json::Value body = json::parse(reply->body).value_or(json::Value::null());
        if (reply->status != 200) {
            if (ct::token_reply_is_pending(body)) continue;
            // RFC 8628 §3.5: keep polling, and wait longer from now on.
            if (ct::token_reply_asks_slow_down(body)) {
                // The longer wait stays for the rest of the loop, and a second request to slow
                // down adds to it again.
                wait += std::chrono::seconds(ct::kSlowDownSeconds);
                continue;
            }
            return tl::unexpected(ct::twitch_error_text(reply->status, reply->body));
        }
        if (auto applied = ct::apply_token_reply(body, session); !applied) return tl::unexpected(applied.error());
        break;
    }
    // Needs the access token just put into the session, so it cannot come before the loop ends.
    auto users = helix_get(helix_url("users"), session);
    if (!users) return tl::unexpected(users.error());
    ct::apply_users_reply(*users, session);
    if (auto saved = save_twitch_credentials(app, session); !saved) return tl::unexpected(saved.error());
    // Reports from what was stored, not from the local copy.
    return twitch_connection_status(app);
}

}  // namespace cvt::app::twitch

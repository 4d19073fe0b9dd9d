/*
 * Turns the login's replies into session state and converts that state to and from its stored
 * text. A login starts with read_device_code_start, whose interval and lifetime are bounded by the
 * two clamping functions; failed token replies are sorted into pending or slow down. A successful
 * one goes through apply_token_reply, and apply_users_reply then fills in the account. The
 * functions keep no state of their own: the caller owns the credentials and does the waiting and
 * the requests.
 */
#include "twitch/session.h"

#include <algorithm>

#include "twitch/reply.h"
#include "text/ascii.h"

namespace cvt::twitch {

using text::ascii_lower;

bool has_markers_scope(const TwitchCredentials& c) {
    return std::find(c.scopes.begin(), c.scopes.end(), kMarkersScope) != c.scopes.end();
}

std::string credentials_to_text(const TwitchCredentials& c) { return json::to_json_pretty(c); }

tl::expected<TwitchCredentials, std::string> credentials_from_text(std::string_view text) {
    return json::read_text<TwitchCredentials>(text);
}

TwitchStatus status_of(const TwitchCredentials& c) {
    return TwitchStatus{is_connected(c), c.login, has_markers_scope(c)};
}

DeviceCodeStart read_device_code_start(const json::Value& reply, std::string_view fallback_page, const net::Origin& web,
                                       const net::Origin& identity) {
    DeviceCodeStart d;
    const json::Value* uri = member(reply, "verification_uri");
    // The origin check needs a string, so the type test must come before it.
    d.verification_uri = uri && uri->is_string() && is_trusted_login_page(uri->as_string(), web, identity)
                             ? uri->as_string()
                             : std::string(fallback_page);
    d.user_code = json_string_field(reply, "user_code");
    d.device_code = json_string_field(reply, "device_code");
    // A missing or unusable interval becomes 5 seconds, while an explicit 0 becomes 1, so polling
    // never runs without a pause.
    d.interval = json_count(member(reply, "interval")).value_or(5);
    if (d.interval == 0) d.interval = 1;
    d.expires_in = json_count(member(reply, "expires_in")).value_or(1800);
    return d;
}

// Bounds what the service asks for: 0 waits 1 second and 45 waits 30.
std::uint64_t login_wait_seconds(std::uint64_t interval) { return std::clamp<std::uint64_t>(interval, 1, 30); }

std::uint64_t login_deadline_seconds(std::uint64_t expires_in) {
    // A lifetime of 10 seconds is raised to 60, and one of 3600 is cut to 1800.
    return std::clamp<std::uint64_t>(expires_in, 60, 1800);
}

bool token_reply_is_pending(const json::Value& reply) {
    return ascii_lower(json_string_field(reply, "message")).find("pending") != std::string::npos;
}

bool token_reply_asks_slow_down(const json::Value& reply) {
    const json::Value* message = member(reply, "message");
    // "error" is read only when "message" is not a string; an empty "message" still counts and
    // hides it.
    const std::string text = message && message->is_string() ? message->as_string() : json_string_field(reply, "error");
    return ascii_lower(text).find("slow_down") != std::string::npos;
}

tl::expected<void, std::string> apply_token_reply(const json::Value& reply, TwitchCredentials& c) {
    const json::Value* token = member(reply, "access_token");
    // Checked before anything is written, so a failed reply leaves the session as it was.
    if (!token || !token->is_string()) return tl::unexpected(std::string(kNoTokenText));
    c.access_token = token->as_string();
    c.refresh_token.clear();
    // Old scopes are cleared even when the reply names none, so has_markers_scope reflects this
    // token alone. Login and user id stay until apply_users_reply runs.
    c.scopes.clear();
    if (const json::Value* scope = member(reply, "scope"); scope && scope->is_array()) {
        for (const auto& s : scope->items())
            if (s.is_string()) c.scopes.push_back(s.as_string());
    }
    return {};
}

void apply_users_reply(const json::Value& reply, TwitchCredentials& c) {
    if (const json::Value* first = first_data_element(reply)) {
        // Once there is a first element both fields are overwritten, and one it lacks becomes
        // empty.
        c.login = json_string_field(*first, "login");
        c.user_id = json_string_field(*first, "id");
    }
}

}  // namespace cvt::twitch

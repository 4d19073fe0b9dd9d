#pragma once
// The stored account session and the pure parts of the device-code login:
// reading and writing twitch.json, and reading the identity endpoint's replies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.h"
#include "json/value.h"
#include "twitch/origin.h"

namespace cvt::twitch {

// The scopes the login asks for, one blank between them.
inline constexpr std::string_view kRequestedScopes = "channel:manage:clips user:read:broadcast";
inline constexpr std::string_view kMarkersScope = "user:read:broadcast";

struct TwitchCredentials {
    std::string access_token;  // empty: no session
    // Always written empty: the session is never refreshed, so a refresh
    // token would only be one more secret on disk. The key stays in the file.
    std::string refresh_token;
    std::string login;
    std::string user_id;
    std::vector<std::string> scopes;
    bool operator==(const TwitchCredentials&) const = default;
};

inline bool is_connected(const TwitchCredentials& c) { return !c.access_token.empty(); }
bool has_markers_scope(const TwitchCredentials& c);

// The file's text: two-space pretty JSON, no line break after the brace.
std::string credentials_to_text(const TwitchCredentials& c);
// Exactly one of each of the five keys with their types; other keys are
// ignored; only white space after the object. The error is the reader's.
tl::expected<TwitchCredentials, std::string> credentials_from_text(std::string_view text);

struct TwitchStatus {
    bool connected = false;
    std::string login;
    bool has_markers_scope = false;
};
TwitchStatus status_of(const TwitchCredentials& c);

struct DeviceCodeStart {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
    std::uint64_t interval = 5;
    std::uint64_t expires_in = 1800;
};

// The device endpoint's 200 reply. The verification address goes to the
// browser, so one that is missing, not a string, or not on the web pages'
// or the identity endpoint's origin (is_trusted_login_page) gives
// `fallback_page`.
DeviceCodeStart read_device_code_start(const json::Value& reply, std::string_view fallback_page, const net::Origin& web,
                                       const net::Origin& identity);

// Seconds between token requests and the login's lifetime.
std::uint64_t login_wait_seconds(std::uint64_t interval);
std::uint64_t login_deadline_seconds(std::uint64_t expires_in);

// True when a non-200 token reply means "keep polling": its "message",
// lower-cased, contains "pending".
bool token_reply_is_pending(const json::Value& reply);

// True when a non-200 token reply asks to poll less often (RFC 8628 §3.5):
// its lower-cased "message", or "error" when there is no "message" text,
// contains "slow_down".
bool token_reply_asks_slow_down(const json::Value& reply);

// Seconds added to the wait, for that request and every later one, after a
// request to slow down.
inline constexpr std::uint64_t kSlowDownSeconds = 5;

// A token reply without an access token.
inline constexpr std::string_view kNoTokenText = "Twitch no devolvió token";

// Applies a 200 token reply to the session: the access token (required:
// otherwise kNoTokenText) and the scopes; the refresh token is dropped.
tl::expected<void, std::string> apply_token_reply(const json::Value& reply, TwitchCredentials& c);

// Applies the Helix "users" reply: login and id of its first element, when
// there is one; otherwise the stored ones stay.
void apply_users_reply(const json::Value& reply, TwitchCredentials& c);

}  // namespace cvt::twitch

namespace cvt::json {

template <>
struct Record<twitch::TwitchCredentials> {
    static constexpr std::string_view name = "TwitchCredentials";
    static const auto& fields() {
        using R = twitch::TwitchCredentials;
        static const auto f =
            std::make_tuple(field("access_token", &R::access_token), field("refresh_token", &R::refresh_token),
                            field("login", &R::login), field("user_id", &R::user_id), field("scopes", &R::scopes));
        return f;
    }
};

template <>
struct Record<twitch::DeviceCodeStart> {
    static constexpr std::string_view name = "DeviceCodeStart";
    static const auto& fields() {
        using R = twitch::DeviceCodeStart;
        static const auto f =
            std::make_tuple(field("user_code", &R::user_code), field("verification_uri", &R::verification_uri),
                            field("device_code", &R::device_code), field("interval", &R::interval),
                            field("expires_in", &R::expires_in));
        return f;
    }
};

template <>
struct Record<twitch::TwitchStatus> {
    static constexpr std::string_view name = "TwitchStatus";
    static const auto& fields() {
        using R = twitch::TwitchStatus;
        static const auto f = std::make_tuple(field("connected", &R::connected), field("login", &R::login),
                                              field("has_markers_scope", &R::has_markers_scope));
        return f;
    }
};

}  // namespace cvt::json

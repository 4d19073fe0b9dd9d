#pragma once
// The device-code login (OAuth 2.0 device authorization grant).

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "twitch/session.h"

namespace cvt::app::twitch {

// Asks for a device code and opens the activation page in the browser.
tl::expected<cvt::twitch::DeviceCodeStart, std::string> start_login();

// Polls the token endpoint until the user has accepted, the service refuses
// or the code expires; then reads the account's name and id and stores the
// session. Nothing is stored when any step fails.
tl::expected<cvt::twitch::TwitchStatus, std::string> finish_login(const App& app, const std::string& device_code,
                                                                  std::uint64_t interval, std::uint64_t expires_in);

// Tells the identity endpoint to revoke the access token. The failure is the
// user's sentence: the session is no longer valid here but may still be there.
inline constexpr std::string_view kRevokeFailed =
    "Se ha olvidado la sesión en este equipo, pero Twitch no confirmó que el permiso quedara revocado: ";
tl::expected<void, std::string> revoke_token(const std::string& access_token);

}  // namespace cvt::app::twitch

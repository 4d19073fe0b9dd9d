/*
 * Answers the page's Twitch commands: login and logout, link parsing, clip downloads, recent
 * streams and their moments. A handler reads its arguments by name, calls the twitch module, and
 * turns an error into a rejection or a value into the answer. The handlers keep no state of their
 * own; what must last goes through App. An ArgError that leaves a handler becomes a rejection in
 * the dispatcher's run_body.
 */
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "commands/answers.h"
#include "opaque.h"
#include "project/dto.h"
#include "platform/browser.h"
#include "twitch/account.h"
#include "twitch/clip_download.h"
#include "twitch/link.h"
#include "twitch/login.h"
#include "twitch/recent_streams.h"
#include "twitch/stream_moments.h"

namespace cvt::app::cmd {

Answer twitch_status(App& app, const Args&) { return ok(twitch::twitch_connection_status(app)); }

Answer twitch_start_login(App&, const Args&) {
    auto start = twitch::start_login();
    if (!start) return reject(start.error());
    return ok(*start);
}

// The page supplies the device code, interval and expiry with this call, so this layer remembers
// nothing between starting a login and finishing it.
Answer twitch_finish_login(App& app, const Args& args) {
    auto device_code = args.get<std::string>("deviceCode");
    auto interval = args.get<std::uint64_t>("interval");
    auto expires_in = args.get<std::uint64_t>("expiresIn");
    auto status = twitch::finish_login(app, device_code, interval, expires_in);
    if (!status) return reject(status.error());
    return ok(*status);
}

Answer twitch_disconnect(App& app, const Args&) {
    // The token is revoked first, then forgotten here whatever the service
    // said: the user asked to be disconnected.
    const auto session = twitch::stored_or_empty(app);
    std::optional<std::string> notice;
    // Without a stored token there is nothing to revoke. A failed revocation only becomes the
    // notice of a successful answer, while a failure to save the emptied credentials rejects the
    // command.
    if (!session.access_token.empty()) {
        if (auto revoked = twitch::revoke_token(session.access_token); !revoked) notice = revoked.error();
    }
    if (auto saved = twitch::save_twitch_credentials(app, cvt::twitch::TwitchCredentials{}); !saved)
        return reject(saved.error());
    // Read after the save, so the answer describes the account as it now stands.
    const auto status = twitch::twitch_connection_status(app);
    return ok(TwitchDisconnected{status.connected, status.login, status.has_markers_scope, std::move(notice)});
}

Answer parse_twitch_url(App&, const Args& args) {
    auto input = args.get<std::string>("input");
    auto link = cvt::twitch::parse_twitch_link(input);
    if (!link) return reject(std::string(cvt::twitch::link_error_text(link.error())));
    // Whatever is not a Clip has to be a Vod: std::get throws on any other alternative, so a new
    // kind of link needs its own branch here.
    if (const auto* clip = std::get_if<cvt::twitch::Clip>(&*link))
        return ok(TwitchLinkAnswer{"clip", clip->slug, clip->channel});
    return ok(TwitchLinkAnswer{"vod", std::get<cvt::twitch::Vod>(*link).id, std::nullopt});
}

Answer open_twitch_url(App&, const Args& args) {
    auto url = args.get<std::string>("url");
    // The check comes before the launch, so a URL it refuses never reaches the browser.
    if (!cvt::twitch::is_openable_vod_url(url)) return reject("Solo se pueden abrir VOD de Twitch.");
    if (auto opened = platform::open_in_browser(url); !opened)
        return reject("No se pudo abrir el navegador: " + opened.error());
    return ok_null();
}

Answer download_twitch_clip(App& app, const Args& args) {
    auto url = args.get<std::string>("url");
    auto file = twitch::download_twitch_clip(app, url);
    if (!file) return reject(file.error());
    // The page loads the clip next: the file is one the user asked for.
    app.media_grants().grant(file->path);
    return ok(*file);
}

Answer twitch_recent_streams(App& app, const Args&) {
    auto streams = twitch::fetch_recent_streams(app);
    if (!streams) return reject(streams.error());
    return ok(*streams);
}

Answer twitch_stream_moments(App& app, const Args& args) {
    auto stream_id = args.get<std::string>("streamId");
    auto started_at = args.get<std::string>("startedAt");
    auto duration_ms = args.get<std::uint64_t>("durationMs");
    auto moments = twitch::fetch_stream_moments(app, stream_id, started_at, duration_ms);
    if (!moments) return reject(moments.error());
    return ok(*moments);
}

}  // namespace cvt::app::cmd

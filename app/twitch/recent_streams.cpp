#include "twitch/recent_streams.h"

#include "twitch/account.h"
#include "twitch/helix.h"

namespace cvt::app::twitch {

namespace {
constexpr int kPageSize = 20;
}

tl::expected<std::vector<cvt::twitch::StreamInfo>, std::string> fetch_recent_streams(const App& app) {
    const TwitchCredentials session = stored_or_empty(app);
    if (session.access_token.empty())
        return tl::unexpected(std::string("Conecta tu cuenta de Twitch para ver tus directos."));
    if (session.user_id.empty())
        return tl::unexpected(std::string("La sesión de Twitch no dice de quién es: vuelve a conectarla."));
    auto reply = helix_get(
        helix_url("videos?user_id=" + session.user_id + "&type=archive&first=" + std::to_string(kPageSize)), session);
    if (!reply) return tl::unexpected(reply.error());
    // A service that answers more rows than asked for gets the first ones
    // only: the page draws every row it is given.
    return cvt::twitch::read_recent_streams(*reply, kPageSize);
}

}  // namespace cvt::app::twitch

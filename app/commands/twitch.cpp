#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer twitch_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer twitch_start_login(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer twitch_finish_login(App&, const Args& args) {
    (void)args.get<std::string>("deviceCode");
    (void)args.get<std::uint64_t>("interval");
    (void)args.get<std::uint64_t>("expiresIn");
    return pending();
}

Answer twitch_disconnect(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer parse_twitch_url(App&, const Args& args) {
    (void)args.get<std::string>("input");
    return pending();
}

Answer open_twitch_url(App&, const Args& args) {
    (void)args.get<std::string>("url");
    return pending();
}

Answer download_twitch_clip(App&, const Args& args) {
    (void)args.get<std::string>("url");
    return pending();
}

Answer twitch_recent_streams(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer twitch_stream_moments(App&, const Args& args) {
    (void)args.get<std::string>("streamId");
    (void)args.get<std::string>("startedAt");
    (void)args.get<std::uint64_t>("durationMs");
    return pending();
}

}  // namespace cvt::app::cmd

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "pavilo/clip_check.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer save_pavilo_settings(App&, const Args& args) {
    (void)args.get<std::string>("baseUrl");
    (void)args.get<std::string>("secret");
    (void)args.get<std::string>("userId");
    (void)args.get<std::string>("guildId");
    return pending();
}

Answer pavilo_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer pavilo_pair(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer pavilo_link_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer pavilo_precheck(App&, const Args& args) {
    auto path = args.get<std::string>("path");
    auto result = pavilo::precheck_pavilo_clip(path);
    if (!result) return reject(result.error());
    return ok(*result);
}

Answer pavilo_send_clip(App&, const Args& args) {
    (void)args.get<std::string>("path");
    (void)args.get<Opaque<"ClipSource">>("source");
    return pending();
}

Answer send_to_pavilo(App&, const Args& args) {
    (void)args.get<std::string>("path");
    return pending();
}

}  // namespace cvt::app::cmd

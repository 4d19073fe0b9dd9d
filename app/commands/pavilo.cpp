/*
 * Connects the page to the pavilo module: settings, account link, a check of a clip and two ways
 * of sending a file. Each handler unpacks its arguments, makes the call and turns an error into a
 * rejection. Settings and link are reached through app, so the sending commands take only a path
 * and, for clips, an optional origin.
 */
#include <string>

#include "commands.h"
#include "pavilo/clip_check.h"
#include "pavilo/link.h"
#include "pavilo/records.h"
#include "pavilo/settings_send.h"
#include "pavilo/store.h"
#include "pavilo/upload.h"

namespace cvt::app::cmd {

Answer save_pavilo_settings(App& app, const Args& args) {
    auto base_url = args.get<std::string>("baseUrl");
    auto secret = args.get<std::string>("secret");
    auto user_id = args.get<std::string>("userId");
    auto guild_id = args.get<std::string>("guildId");
    auto status = pavilo::store_pavilo_settings(app, base_url, secret, user_id, guild_id);
    if (!status) return reject(status.error());
    return ok(*status);
}

Answer pavilo_status(App& app, const Args&) { return ok(pavilo::pavilo_status_of(app)); }

Answer pavilo_pair(App& app, const Args&) {
    auto link = pavilo::link_pavilo_account(app);
    if (!link) return reject(link.error());
    // The link is loaded again after pairing, so the answer has the same form as
    // pavilo_link_status and reflects what was stored.
    return ok(cvt::pavilo::link_status_of(pavilo::load_pavilo_link(app)));
}

Answer pavilo_link_status(App& app, const Args&) {
    return ok(cvt::pavilo::link_status_of(pavilo::load_pavilo_link(app)));
}

Answer pavilo_precheck(App&, const Args& args) {
    auto path = args.get<std::string>("path");
    // The check is given the path alone, neither the settings nor the link, so passing it says
    // nothing about whether an account is linked.
    auto result = pavilo::precheck_pavilo_clip(path);
    if (!result) return reject(result.error());
    return ok(*result);
}

Answer pavilo_send_clip(App& app, const Args& args) {
    auto path = args.get<std::string>("path");
    // May be absent; the empty optional is passed on and the clip is still sent.
    auto source = args.opt<cvt::pavilo::ClipOrigin>("source");
    auto sent = pavilo::send_clip_to_pavilo(app, path, source);
    if (!sent) return reject(sent.error());
    return ok(*sent);
}

Answer send_to_pavilo(App& app, const Args& args) {
    auto path = args.get<std::string>("path");
    auto sent = pavilo::send_file_to_pavilo(app, path);
    if (!sent) return reject(sent.error());
    return ok(*sent);
}

}  // namespace cvt::app::cmd

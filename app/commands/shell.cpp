#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "json/writer.h"
#include "platform/folders.h"
#include "shell/fonts.h"
#include "shell/startup.h"
#include "shell/updater.h"

namespace cvt::app::cmd {

Answer list_fonts(App&, const Args&) {
    json::Writer w;
    w.begin_array();
    for (const auto& f : shell::installed_fonts()) {
        w.begin_object();
        w.key("name");
        w.string(f.name);
        w.key("path");
        w.string(f.path);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

Answer startup_clip(App& app, const Args&) {
    auto clip = shell::startup_clip_of(app.args());
    if (!clip) return ok_null();
    json::Writer w;
    w.string(*clip);
    return w.take();
}

Answer engine_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer check_update(App&, const Args&) {
    auto updater = shell::Updater::from_config();
    if (!updater) return reject(updater.error());
    auto release = updater->check();
    if (!release) return reject(release.error());
    json::Writer w;
    w.begin_object();
    w.key("available");
    w.boolean(release->has_value());
    w.key("version");
    w.string(*release ? (*release)->version : "");
    w.key("notes");
    w.string(*release ? (*release)->notes : "");
    w.key("date");
    w.string(*release ? (*release)->date : "");
    w.end_object();
    return w.take();
}

Answer install_update(App&, const Args&) {
    auto updater = shell::Updater::from_config();
    if (!updater) return reject(updater.error());
    auto release = updater->check();
    if (!release) return reject(release.error());
    if (!*release) return reject("Ya estás en la última versión.");
    auto package = updater->download(**release);
    if (!package) return reject(package.error());
    const auto app_dir = platform::executable_dir();
    if (auto installed = shell::install_package(*package, app_dir); !installed) return reject(installed.error());
    return reject(shell::restart_into(app_dir));
}

Answer changelog(App&, const Args& args) {
    (void)args;
    return pending();
}

}  // namespace cvt::app::cmd

/*
 * Clears leftovers of earlier runs, then hands control to one of three hosts, whose result becomes
 * the exit status.
 */
#include <string>
#include <vector>

#include "hosts/hosts.h"
#include "media/tools.h"
#include "platform/folders.h"
#include "shell/updater.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Folders of editors that were killed before they could remove them.
    cvt::app::media::remove_stale_temp_dirs();
    cvt::platform::tidy_data_folder();
    if (const auto dir = cvt::platform::executable_dir()) cvt::app::shell::remove_install_leftovers(*dir);
    // Only the first argument picks the host, and it is stripped: "invoke X" passes just X.
    // Anything else reaches the window with its arguments whole.
    if (!args.empty() && args[0] == "invoke") {
        return cvt::app::run_invoke(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "serve") {
        return cvt::app::run_serve(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return cvt::app::run_window(args);
}

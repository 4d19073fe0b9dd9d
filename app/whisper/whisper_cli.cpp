/*
 * Hands the search for whisper-cli to media::locate_whisper_cli, passing the application's
 * resource folder as absent when its path is empty.
 */
#include "whisper/whisper_cli.h"

#include <filesystem>

#include "media/locators.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace cvt::app::whisper {

namespace fs = std::filesystem;

std::optional<std::string> locate_whisper_cli(const app::App& app) {
    std::optional<fs::path> resources;
    if (fs::path res = app.resource_dir(); !res.empty()) resources = res;
    return media::locate_whisper_cli(resources);
}

}  // namespace cvt::app::whisper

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

std::string last_error_line(std::string_view err) {
    std::string text = text::utf8_lossy(err);
    std::string last;
    platform::LineSplitter sp;
    auto keep = [&](std::string_view line) { last.assign(line); };
    sp.feed(text, keep);
    sp.finish(keep);
    return last;
}

}  // namespace cvt::app::whisper

#include "whisper/whisper_cli.h"

#include <filesystem>

#include "media/tools.h"
#include "platform/process.h"

namespace cvt::whisper {

namespace fs = std::filesystem;

std::optional<std::string> locate_whisper_cli(const app::App& app) {
    std::optional<fs::path> dirs[] = {std::nullopt, media::program_dir()};
    if (fs::path res = app.resource_dir(); !res.empty()) dirs[0] = res;
    for (const auto& d : dirs) {
        if (!d) continue;
        fs::path cand = *d / "vendor" / "whisper" / "whisper-cli";
        std::error_code ec;
        if (fs::is_regular_file(cand, ec)) return cand.string();
    }
    auto r = platform::run_captured("whisper-cli", {"--version"});
    if (r && r->status.success()) return std::string("whisper-cli");
    return std::nullopt;
}

std::string last_error_line(std::string_view err) {
    std::string text = platform::utf8_lossy(err);
    std::string last;
    platform::LineSplitter sp;
    auto keep = [&](std::string_view line) { last.assign(line); };
    sp.feed(text, keep);
    sp.finish(keep);
    return last;
}

}  // namespace cvt::whisper

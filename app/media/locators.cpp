#include "media/locators.h"

#include "media/tools.h"

namespace cvt::app::media {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> locate_vendor_tool(const std::optional<fs::path>& resource_dir, const char* folder,
                                              const char* program, const ChildShare& share = {}) {
    std::optional<fs::path> dirs[] = {resource_dir, program_dir()};
    for (const auto& d : dirs) {
        if (!d) continue;
        fs::path cand = *d / "vendor" / folder / program;
        std::error_code ec;
        if (fs::is_regular_file(cand, ec)) return cand.string();
    }
    if (program_answers(program, "--version", share)) return std::string(program);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> locate_yt_dlp(const std::optional<fs::path>& resource_dir, const ChildShare& share) {
    return locate_vendor_tool(resource_dir, "yt-dlp", "yt-dlp", share);
}

std::optional<std::string> locate_whisper_cli(const std::optional<fs::path>& resource_dir) {
    return locate_vendor_tool(resource_dir, "whisper", "whisper-cli");
}

}  // namespace cvt::app::media

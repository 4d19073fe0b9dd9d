#include "media/locators.h"

#include "media/tools.h"
#include "platform/cpu_features.h"

namespace cvt::app::media {

namespace fs = std::filesystem;

namespace {

// `faster`: a folder inside vendor/<folder>/ with a build of the program
// for this processor, tried first in each place.
std::optional<std::string> locate_vendor_tool(const std::optional<fs::path>& resource_dir, const char* folder,
                                              const char* program, const ChildShare& share = {},
                                              const char* faster = nullptr) {
    std::optional<fs::path> dirs[] = {resource_dir, program_dir()};
    for (const auto& d : dirs) {
        if (!d) continue;
        const fs::path vendor = *d / "vendor" / folder;
        std::error_code ec;
        if (faster && fs::is_regular_file(vendor / faster / program, ec)) return (vendor / faster / program).string();
        if (fs::is_regular_file(vendor / program, ec)) return (vendor / program).string();
    }
    if (program_answers(program, "--version", share)) return std::string(program);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> locate_yt_dlp(const std::optional<fs::path>& resource_dir, const ChildShare& share) {
    return locate_vendor_tool(resource_dir, "yt-dlp", "yt-dlp", share);
}

std::optional<std::string> locate_whisper_cli(const std::optional<fs::path>& resource_dir) {
    // The build for any x86-64 is ten times slower than the AVX2 one where
    // the processor can run that.
    return locate_vendor_tool(resource_dir, "whisper", "whisper-cli", {},
                              platform::runs_avx2_code() ? "avx2" : nullptr);
}

}  // namespace cvt::app::media

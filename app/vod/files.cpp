/*
 * Finds a finished broadcast file by its stem and renames a rejected one. The two agree on names:
 * the ".invalid" ending given by the rename is one the search skips, so a rejected file is not
 * found again.
 */
#include "vod/files.h"

#include <chrono>

#include "platform/process.h"
#include "text/utf8.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

std::optional<fs::path> find_downloaded_vod_file(const std::optional<fs::path>& printed, const fs::path& folder,
                                                 const std::string& stem) {
    std::error_code ec;
    if (printed && fs::is_regular_file(*printed, ec)) return *printed;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    // The dot keeps longer stems out: "v12." matches "v12.mp4" but not "v123.mp4".
    const std::string prefix = stem + ".";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name)) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.ends_with(".part") || name.ends_with(".invalid") || it->path().extension() == ".json") continue;
        return it->path();
    }
    return std::nullopt;
}

std::optional<fs::path> set_aside_invalid_vod(const fs::path& path) {
    std::string ext = "mp4";
    // `extension()` includes the dot, which is dropped here because `replace_extension` puts one
    // back.
    if (auto e = path.extension().string(); !e.empty() && text::is_valid_utf8(e)) ext = e.substr(1);
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (secs < 0) secs = 0;
    fs::path target = path;
    // At second 1700000000, "clip.mkv" becomes "clip.mkv.1700000000.invalid" in the same folder.
    target.replace_extension(ext + "." + std::to_string(secs) + ".invalid");
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec) return std::nullopt;
    return target;
}

}  // namespace cvt::app::vod

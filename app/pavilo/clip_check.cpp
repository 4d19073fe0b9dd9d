#include "pavilo/clip_check.h"

#include <filesystem>
#include <system_error>

#include "media/probe.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace cvt::app::pavilo {

std::string clip_file_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? std::string("clip.mp4") : text::utf8_lossy(name);
}

tl::expected<cvt::pavilo::PrecheckResult, std::string> precheck_pavilo_clip(const std::string& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return tl::unexpected("No se pudo leer el clip exportado: " + ec.message());
    const std::string name = clip_file_name(path);
    auto probed = media::probe_media(path);
    if (probed && *probed) return cvt::pavilo::precheck_verdict(name, size, **probed);
    // ffprobe refuses an empty file, and a name the service refuses needs no
    // media: such a verdict stands whatever the probe could measure.
    if (auto early = cvt::pavilo::name_size_verdict(name, size)) return *early;
    if (!probed) return tl::unexpected(probed.error());
    return tl::unexpected(std::string("Falta ffprobe, así que no se puede comprobar el clip antes de enviarlo."));
}

}  // namespace cvt::app::pavilo

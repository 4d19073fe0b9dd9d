/*
 * Keeps and searches the records of downloaded broadcasts. Storing serialises the metadata once
 * and writes the same text beside the media and into the catalogue folder. Lookups read only the
 * catalogue, narrowing by file name, then by the record's content, then by whether its media still
 * exists and covers the wanted stretch. Nothing is cached in memory, so a record counts as soon as
 * its catalogue copy is written.
 */
#include "vod/library.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/folders.h"
#include "platform/reserved_file.h"
#include "platform/small_file.h"
#include "platform/temporary_names.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

tl::expected<fs::path, std::string> vods_folder(const app::App& app) {
    auto data = app.data_dir();
    if (!data) return tl::unexpected(std::string(platform::kProfileNotFoundText) + data.error());
    return *data / "vods";
}

namespace {

// Puts the text in the file's place whole; the error is the system's
// description. The temporary name ends in ".part", which listings skip.
tl::expected<void, std::string> write_file(const fs::path& p, const std::string& text, mode_t mode) {
    const fs::path folder = p.parent_path();
    const std::string file = p.filename().string();
    // The temporary name starts with a dot and lies in the target's own folder; `n` lets the
    // writer ask for different names.
    const platform::PartName part{
        [&](unsigned n) { return platform::temporary_name(folder / ("." + file), n, ".part"); }, mode};
    if (auto r = platform::write_file_safely(p, text, part); !r)
        return tl::unexpected(std::string(std::strerror(r.error().code)));
    return {};
}

}  // namespace

tl::expected<void, std::string> store_vod_metadata(const app::App& app, const fs::path& media_path,
                                                   const cvt::vod::VodMetadata& m) {
    const std::string text = cvt::vod::write_vod_metadata(m);
    // Once this succeeds, a later failure still returns an error, though the copy beside the media
    // stays. Lookups do not see that recording, since they read only the catalogue.
    if (auto w = write_file(cvt::vod::metadata_path_beside(media_path), text, 0644); !w) {
        return tl::unexpected("No se pudieron guardar los metadatos junto al VOD: " + w.error());
    }
    const std::string name = cvt::vod::catalogue_file_name(m);
    auto vods = vods_folder(app);
    if (!vods) return tl::unexpected(vods.error());
    // The folder is made on the first store; lookups never create it and treat a missing one as
    // "not found".
    if (auto made = platform::create_private_dir(*vods); !made)
        return tl::unexpected("No se pudo crear el catálogo de VOD: " + made.error().message());
    if (auto w = write_file(*vods / name, text, 0600); !w) {
        return tl::unexpected("No se pudo actualizar el catálogo de VOD: " + w.error());
    }
    return {};
}

std::optional<cvt::vod::VodMetadata> find_cached_vod_in(const fs::path& vods, const std::string& video_id,
                                                        std::uint64_t from_ms, std::uint64_t to_ms) {
    if (!cvt::vod::is_broadcast_id(video_id)) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(vods, ec);
    if (ec) return std::nullopt;
    std::optional<cvt::vod::VodMetadata> held;
    auto size_of = [](const cvt::vod::VodMetadata& m) {
        // A `covers_ms` of 0 means the whole recording, so it ranks as the largest size rather
        // than the smallest.
        return m.covers_ms == 0 ? std::numeric_limits<std::uint64_t>::max() : m.covers_ms;
    };
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Other broadcasts' copies are told apart by name, never opened.
        if (!cvt::vod::is_catalogue_name_of(it->path().filename().string(), video_id)) continue;
        auto text = platform::read_small_file(it->path());
        if (!text) continue;
        auto m = cvt::vod::read_vod_metadata(*text);
        // The file name only picks candidates; the record itself must name the same broadcast.
        if (!m || m->provider != "twitch" || m->video_id != video_id) continue;
        std::error_code media_ec;
        // A record whose media was moved or deleted is passed over, but it is not removed.
        if (!fs::is_regular_file(m->media_path, media_ec)) continue;
        if (!cvt::vod::covers_stretch(*m, from_ms, to_ms)) continue;
        // With a whole recording held, one covering 600000 ms replaces it, and one of 900000 ms
        // met afterwards does not. A whole recording is taken only while nothing is held, and on
        // equal sizes the first one met stays.
        if (!held || (m->covers_ms != 0 && m->covers_ms < size_of(*held))) held = std::move(*m);
    }
    return held;
}

std::optional<cvt::vod::VodMetadata> find_cached_vod(const app::App& app, const std::string& video_id,
                                                     std::uint64_t from_ms, std::uint64_t to_ms) {
    if (!cvt::vod::is_broadcast_id(video_id)) return std::nullopt;
    auto vods = vods_folder(app);
    if (!vods) return std::nullopt;
    return find_cached_vod_in(*vods, video_id, from_ms, to_ms);
}

std::optional<cvt::vod::VodDownloadResult> lookup_cached_vod(const app::App& app, const std::string& video_id,
                                                             std::optional<std::uint64_t> from_ms,
                                                             std::optional<std::uint64_t> to_ms) {
    auto m =
        find_cached_vod(app, video_id, from_ms.value_or(0), to_ms.value_or(std::numeric_limits<std::uint64_t>::max()));
    // The path is copied out before the metadata is moved into the result, and `reused` marks that
    // nothing was downloaded.
    if (!m) return std::nullopt;
    cvt::vod::VodDownloadResult r;
    r.path = m->media_path;
    r.metadata = std::move(*m);
    r.reused = true;
    return r;
}

}  // namespace cvt::app::vod

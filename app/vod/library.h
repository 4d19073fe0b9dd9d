#pragma once
// The library of downloaded recordings: the catalogue copies of their
// metadata in the `vods` folder, written once per finished download and read
// afresh by every lookup.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "vod/metadata_file.h"

namespace cvt::app::vod {

// "<data folder>/vods"; neither created nor checked.
tl::expected<std::filesystem::path, std::string> vods_folder(const app::App& app);

// Writes the record beside the media file, then as the catalogue copy. A
// failure at a later step leaves what was written before.
tl::expected<void, std::string> store_vod_metadata(const app::App& app, const std::filesystem::path& media_path,
                                                   const cvt::vod::VodMetadata& m);

// The smallest stored recording of the broadcast whose media file is still
// there and that covers [from_ms, to_ms]; a whole recording only when no range
// does. Every problem is "not found".
std::optional<cvt::vod::VodMetadata> find_cached_vod_in(const std::filesystem::path& vods, const std::string& video_id,
                                                        std::uint64_t from_ms, std::uint64_t to_ms);
std::optional<cvt::vod::VodMetadata> find_cached_vod(const app::App& app, const std::string& video_id,
                                                     std::uint64_t from_ms, std::uint64_t to_ms);

// Without a start, from 0; without an end, to the end of time, so that only a
// whole recording serves.
std::optional<cvt::vod::VodDownloadResult> lookup_cached_vod(const app::App& app, const std::string& video_id,
                                                             std::optional<std::uint64_t> from_ms,
                                                             std::optional<std::uint64_t> to_ms);

}  // namespace cvt::app::vod

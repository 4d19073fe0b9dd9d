#pragma once
// The recording metadata file: its text, its reader, where it lies beside the
// media file and in the catalogue, the chapters taken from yt-dlp's info file,
// and which stretch of the broadcast a stored recording covers.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/value.h"
#include "twitch/markers.h"
#include "vod/metadata.h"

namespace cvt::vod {

// The answer of a broadcast download or of a library lookup.
struct VodDownloadResult {
    std::string path;
    VodMetadata metadata;
    bool reused = false;
    bool operator==(const VodDownloadResult&) const = default;
};

// Pretty JSON (two-space indent, keys in declaration order), no line break
// after the closing brace: the same text beside the media file and in the
// catalogue.
std::string write_vod_metadata(const VodMetadata& m);

// The whole file must be one JSON object. Unknown keys are skipped, a repeated
// key is an error, and `chapters`, `origin_ms` and `covers_ms` may be absent.
tl::expected<VodMetadata, std::string> read_vod_metadata(std::string_view bytes);

// The streamer's markers as the metadata keeps them: every one, in order,
// without the service's id.
std::vector<VodMarkerMetadata> markers_to_metadata(const std::vector<twitch::StreamMarker>& markers);

// The elements of the info file's "chapters" list, each kept only with a
// numeric "start_time" and "end_time" (seconds), a title not blank once
// trimmed, and start before end. Order kept; nothing sorted or merged.
std::vector<VodChapterMetadata> read_info_chapters(std::span<const json::Value> items);

// The media file's path with its extension replaced by "cvtvod.json".
std::filesystem::path metadata_path_beside(const std::filesystem::path& media_path);

// "<video_id>.json" for a whole broadcast, "<video_id>-<origin>-<covers>.json"
// for a range.
std::string catalogue_file_name(const VodMetadata& m);

// Whether the file name (with its extension) may be a catalogue copy of
// that broadcast: "<id>.json" or "<id>-<anything>.json", extension in lower case.
bool is_catalogue_name_of(std::string_view file_name, std::string_view video_id);

// Whether the recording holds broadcast time [from_ms, to_ms]; a whole
// broadcast covers any end.
bool covers_stretch(const VodMetadata& m, std::uint64_t from_ms, std::uint64_t to_ms);

// One or more ASCII digits.
bool is_broadcast_id(std::string_view id);

}  // namespace cvt::vod

namespace cvt::json {

template <>
struct Record<vod::VodDownloadResult> {
    static constexpr std::string_view name = "VodDownloadResult";
    static const auto& fields() {
        using R = vod::VodDownloadResult;
        static const auto f =
            std::make_tuple(field("path", &R::path), field("metadata", &R::metadata), field("reused", &R::reused));
        return f;
    }
};

}  // namespace cvt::json

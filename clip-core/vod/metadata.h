#pragma once
// The metadata of a downloaded broadcast recording: the record of its
// metadata file, of the download answers and of the project document, with
// one key order for all of them.

#include <cstdint>
#include <string>
#include <vector>

#include "json/read.h"

namespace cvt::vod {

// A marker the streamer set, in broadcast milliseconds.
struct VodMarkerMetadata {
    std::string description;
    std::uint64_t position_ms = 0;
    bool operator==(const VodMarkerMetadata&) const = default;
};

// A chapter of the broadcast; `category` names the game or category played.
struct VodChapterMetadata {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string category;
    bool operator==(const VodChapterMetadata&) const = default;
};

// `covers_ms` 0 marks a whole broadcast; otherwise the media file holds
// broadcast time [origin_ms, origin_ms + covers_ms). Marker and chapter
// times are broadcast times. `schema_version` is carried, never compared.
struct VodMetadata {
    std::uint32_t schema_version = 1;
    std::string provider;
    std::string video_id;
    std::string broadcaster_id;
    std::string broadcaster_login;
    std::string title;
    std::string game_id;
    std::string game_name;
    std::string created_at;
    std::uint64_t duration_ms = 0;
    std::string url;
    std::string quality;
    std::string media_path;
    std::uint64_t downloaded_at_unix_ms = 0;
    std::vector<VodMarkerMetadata> markers;
    std::vector<VodChapterMetadata> chapters;
    std::uint64_t origin_ms = 0;
    std::uint64_t covers_ms = 0;
    bool operator==(const VodMetadata&) const = default;
};

}  // namespace cvt::vod

namespace cvt::json {

template <>
struct Record<vod::VodMarkerMetadata> {
    static constexpr std::string_view name = "VodMarkerMetadata";
    static const auto& fields() {
        using R = vod::VodMarkerMetadata;
        static const auto f =
            std::make_tuple(field("description", &R::description), field("position_ms", &R::position_ms));
        return f;
    }
};

template <>
struct Record<vod::VodChapterMetadata> {
    static constexpr std::string_view name = "VodChapterMetadata";
    static const auto& fields() {
        using R = vod::VodChapterMetadata;
        static const auto f = std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms),
                                              field("category", &R::category));
        return f;
    }
};

template <>
struct Record<vod::VodMetadata> {
    static constexpr std::string_view name = "VodMetadata";
    static const auto& fields() {
        using R = vod::VodMetadata;
        static const auto f = std::make_tuple(
            field("schema_version", &R::schema_version), field("provider", &R::provider),
            field("video_id", &R::video_id), field("broadcaster_id", &R::broadcaster_id),
            field("broadcaster_login", &R::broadcaster_login), field("title", &R::title), field("game_id", &R::game_id),
            field("game_name", &R::game_name), field("created_at", &R::created_at),
            field("duration_ms", &R::duration_ms), field("url", &R::url), field("quality", &R::quality),
            field("media_path", &R::media_path), field("downloaded_at_unix_ms", &R::downloaded_at_unix_ms),
            field("markers", &R::markers), field("chapters", &R::chapters, dflt),
            field("origin_ms", &R::origin_ms, dflt), field("covers_ms", &R::covers_ms, dflt));
        return f;
    }
};

}  // namespace cvt::json

#pragma once
// The channel's past broadcasts: read from a Helix "videos" answer, and read
// back strictly when the page hands one to a download, moments or batch
// command.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.h"
#include "json/value.h"

namespace cvt::twitch {

struct StreamInfo {
    std::string id;
    std::string broadcaster_id;
    std::string broadcaster_login;
    std::string title;
    std::string game_id;
    std::string game_name;
    std::string url;
    std::string thumbnail_url;
    std::string created_at;
    std::uint64_t duration_ms = 0;
    std::uint64_t view_count = 0;
    bool operator==(const StreamInfo&) const = default;
};

// "1h2m3s" in milliseconds: digit runs each followed by h, m or s (either
// case, any order, repeats allowed), blanks only around the whole. Anything
// else, or a total past 64 bits, gives 0.
std::uint64_t parse_helix_duration(std::string_view text);

// One Helix video object, leniently: a missing or odd field is empty or 0.
StreamInfo stream_info_from_helix(const json::Value& video);

// The first max_rows elements of the reply's "data" array, in order; no
// array, no streams.
std::vector<StreamInfo> read_recent_streams(const json::Value& reply, std::size_t max_rows);

// The page's copy of a broadcast: all eleven keys required, types checked, a
// doubled key refused, unknown keys ignored. The error is the JSON reader's.
tl::expected<StreamInfo, std::string> read_stream_info(const json::Value& v);

}  // namespace cvt::twitch

namespace cvt::json {

template <>
struct Record<twitch::StreamInfo> {
    static constexpr std::string_view name = "StreamInfo";
    static const auto& fields() {
        using R = twitch::StreamInfo;
        static const auto f =
            std::make_tuple(field("id", &R::id), field("broadcaster_id", &R::broadcaster_id),
                            field("broadcaster_login", &R::broadcaster_login), field("title", &R::title),
                            field("game_id", &R::game_id), field("game_name", &R::game_name), field("url", &R::url),
                            field("thumbnail_url", &R::thumbnail_url), field("created_at", &R::created_at),
                            field("duration_ms", &R::duration_ms), field("view_count", &R::view_count));
        return f;
    }
};

}  // namespace cvt::json

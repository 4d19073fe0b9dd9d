#pragma once
// The pure parts of bringing one clip into the editor: reading the service's
// answers about it, choosing its download address and naming its file.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/read.h"
#include "json/value.h"

namespace cvt::twitch {

struct TwitchClipFile {
    std::string path;
    std::string title;
    std::string game;
    std::string slug;
};

// The slug with every byte other than an ASCII letter, digit or "-" made
// "_", then ".mp4". The title never takes part: it may hold anything.
std::string clip_file_name(std::string_view slug);

struct ClipFacts {
    std::string broadcaster_id;
    std::string title;    // "clip" when the service gives none
    std::string game_id;  // empty: no game request
};

// The first element of a "clips?id=" answer, or the user's sentence.
tl::expected<ClipFacts, std::string> read_clip_facts(const json::Value& reply);

// The "name" of the first element of a "games?id=" answer, else empty.
std::string read_game_name(const json::Value& reply);

// The address of a "clips/downloads" answer: the first of
// "landscape_download_url", "download_url" and "portrait_download_url" that
// is a JSON string, refused when empty. The error is the user's sentence.
tl::expected<std::string, std::string> choose_download_url(const json::Value& reply);

}  // namespace cvt::twitch

namespace cvt::json {

template <>
struct Record<twitch::TwitchClipFile> {
    static constexpr std::string_view name = "TwitchClipFile";
    static const auto& fields() {
        using R = twitch::TwitchClipFile;
        static const auto f = std::make_tuple(field("path", &R::path), field("title", &R::title),
                                              field("game", &R::game), field("slug", &R::slug));
        return f;
    }
};

}  // namespace cvt::json

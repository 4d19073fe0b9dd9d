/*
 * Defines the plain structs of a montage and the tables that map them to JSON. A project holds
 * tracks, a track holds items, and an item holds a kind that is one of three variants. Each struct
 * has a Record whose field list drives the conversion, while the kind has a Codec because its tag
 * and fields share one object; that Codec leads to read_item_kind. Defaults stand both in the
 * structs and in the Records, and the two have to agree.
 */
#pragma once
// The wire form of a montage: what the front end sends and receives and what
// the project document embeds.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/read.h"

namespace cvt::project {

// The position is signed, so a rectangle may start left of or above the origin; the size cannot be
// negative.
struct RectDto {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RectDto&) const = default;
};

struct VideoKindDto {
    std::string source_id;
    std::uint64_t source_in_ms = 0;
    bool operator==(const VideoKindDto&) const = default;
};
struct ImageKindDto {
    std::string source_id;
    bool operator==(const ImageKindDto&) const = default;
};
struct TextKindDto {
    std::string content;
    std::optional<std::string> font_path;
    // This default and the next are repeated in the Record below, which supplies them when the key
    // is absent. Change both places together, or text made in code and text read from JSON will
    // differ.
    std::uint32_t font_size = 96;
    std::uint32_t color_rgb = 0xFFFFFF;
    bool operator==(const TextKindDto&) const = default;
};

// Internally tagged by "type": "video", "image" or "text".
using ItemKindDto = std::variant<VideoKindDto, ImageKindDto, TextKindDto>;

struct ItemDto {
    std::string id;
    ItemKindDto kind;
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
    RectDto dest;
    // Empty means that no region was given, which is different from a rectangle of zeros.
    std::optional<RectDto> source_rect;
    std::string fit;
    float speed = 1.0f;
};

struct TrackDto {
    std::vector<ItemDto> items;
    bool visible = true;
};

struct ProjectDto {
    // The order carries meaning: the operation catalogue describes the order of the tracks as the
    // drawing order.
    std::vector<TrackDto> tracks;
};

// Reads the variant keys of an item kind whose tag has been taken already
// (also used where an operation carries the kind's keys beside its own).
void read_item_kind(const json::Value& v, ItemKindDto& out, const json::Ctx& c);

}  // namespace cvt::project

namespace cvt::json {

// The quoted names are the JSON keys and the pointers say which member each one fills. Renaming a
// member is harmless to the format; changing a quoted name breaks documents already written.
template <>
struct Record<project::RectDto> {
    static constexpr std::string_view name = "RectDto";
    static const auto& fields() {
        using R = project::RectDto;
        static const auto f = std::make_tuple(field("x", &R::x), field("y", &R::y), field("width", &R::width),
                                              field("height", &R::height));
        return f;
    }
};

template <>
struct Record<project::VideoKindDto> {
    static constexpr std::string_view name = "VideoKindDto";
    static const auto& fields() {
        using R = project::VideoKindDto;
        static const auto f =
            std::make_tuple(field("source_id", &R::source_id), field("source_in_ms", &R::source_in_ms));
        return f;
    }
};

template <>
struct Record<project::ImageKindDto> {
    static constexpr std::string_view name = "ImageKindDto";
    static const auto& fields() {
        using R = project::ImageKindDto;
        static const auto f = std::make_tuple(field("source_id", &R::source_id));
        return f;
    }
};

template <>
struct Record<project::TextKindDto> {
    static constexpr std::string_view name = "TextKindDto";
    static const auto& fields() {
        using R = project::TextKindDto;
        // The third argument supplies the value for an absent key: a text without "font_size" gets
        // 96, and one without "color_rgb" gets 0xFFFFFF, which is 16777215 as a JSON number.
        static const auto f = std::make_tuple(field("content", &R::content), field("font_path", &R::font_path),
                                              field("font_size", &R::font_size, [] { return 96u; }),
                                              field("color_rgb", &R::color_rgb, [] { return 0xFFFFFFu; }));
        return f;
    }
};

// This must be declared before the ItemDto record is used, since the "kind" field is converted
// through it.
template <>
struct Codec<project::ItemKindDto> {
    static void read(const Value& v, project::ItemKindDto& out, const Ctx& c) { project::read_item_kind(v, out, c); }
    static void write(Writer& w, const project::ItemKindDto& k);
};

template <>
struct Record<project::ItemDto> {
    static constexpr std::string_view name = "ItemDto";
    static const auto& fields() {
        using R = project::ItemDto;
        // An absent "fit" reads as empty text and an absent "speed" as 1, while "id", "kind", the
        // two times and "dest" have no fallback and must be given.
        static const auto f = std::make_tuple(
            field("id", &R::id), field("kind", &R::kind), field("start_ms", &R::start_ms),
            field("duration_ms", &R::duration_ms), field("dest", &R::dest), field("source_rect", &R::source_rect),
            field("fit", &R::fit, dflt), field("speed", &R::speed, [] { return 1.0f; }));
        return f;
    }
};

template <>
struct Record<project::TrackDto> {
    static constexpr std::string_view name = "TrackDto";
    static const auto& fields() {
        using R = project::TrackDto;
        // "visible" has no fallback here, so a track read from JSON must state it; the true in the
        // struct serves only tracks made in code.
        static const auto f = std::make_tuple(field("items", &R::items), field("visible", &R::visible));
        return f;
    }
};

template <>
struct Record<project::ProjectDto> {
    static constexpr std::string_view name = "ProjectDto";
    static const auto& fields() {
        using R = project::ProjectDto;
        // "tracks" is required too, so an empty object is not read as an empty montage.
        static const auto f = std::make_tuple(field("tracks", &R::tracks));
        return f;
    }
};

}  // namespace cvt::json

/*
 * Reads an editing operation from JSON into the matching OpDto alternative. read_op finds the "op"
 * key, turns its word into an index in kTags, and read_variant turns that index into a concrete
 * type whose fields are then read. The same table gives op_tag its words, so the table and the
 * variant must keep the same order.
 */
#include "project/op_dto.h"

#include <array>

namespace cvt::project {

namespace {

// The array size catches a surplus tag at compile time, but not a swapped or a missing one: a swap
// would read one operation's fields as another's.
constexpr std::array<std::string_view, kOpCount> kTags{
    "split",     "split_all",       "remove_item",       "remove_and_close", "move_item",
    "add_track", "remove_track",    "move_track",        "set_speed",        "trim_item",
    "set_dest",  "set_source_rect", "set_track_visible", "insert",           "refit"};

constexpr std::string_view kOpName = "internally tagged enum OpDto";

std::string unknown_variant_text(const std::string& tag) {
    std::string s = "unknown variant `" + tag + "`, expected one of ";
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (i) s += ", ";
        // Appended piece by piece: GCC 12 at -O3 takes a literal plus a
        // temporary string for an overlapping copy (-Wrestrict).
        s += '`';
        s += kTags[i];
        s += '`';
    }
    return s;
}

template <std::size_t I>
void read_variant(const json::Value& v, OpDto& out, std::size_t index) {
    if constexpr (I < kOpCount) {
        if (index != I) return read_variant<I + 1>(v, out, index);
        using T = std::variant_alternative_t<I, OpDto>;
        T rec{};
        // The tag's own reader has the place; the fields' faults take the
        // enclosing record's, as the item kind's do.
        if constexpr (!std::is_same_v<T, AddTrackOpDto>)
            json::read_record_object(v, rec, json::Ctx{false, nullptr, {}, false}, "op");
        // Assigned only after the fields have been read, so a fault thrown there leaves out as it
        // was.
        out = std::move(rec);
    }
}

}  // namespace

std::string_view op_tag(std::size_t index) { return index < kTags.size() ? kTags[index] : std::string_view{}; }

void read_op(const json::Value& v, OpDto& out, const json::Ctx& c) {
    if (!v.is_object()) json::invalid_type(c, v, kOpName);
    const json::Value* tag = nullptr;
    std::size_t index = 0;
    const auto members = v.members();
    // The tag may stand anywhere among the keys, and the scan goes on after finding it so that a
    // second "op" is noticed. An unknown word is reported at once, before any later duplicate.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != "op") continue;
        if (tag) json::throw_at(c, json::after_key_pos(c, members[i].second), "duplicate field `op`");
        tag = &members[i].second;
        if (!tag->is_string()) json::invalid_type(c, *tag, "variant identifier");
        const std::string t(tag->as_string());
        // The table size stands for "not found" until a tag matches.
        index = kTags.size();
        for (std::size_t k = 0; k < kTags.size(); ++k)
            if (kTags[k] == t) index = k;
        if (index == kTags.size()) json::throw_at(c, json::end_pos(c, *tag), unknown_variant_text(t));
    }
    if (!tag) json::throw_at(c, json::end_pos(c, v), "missing field `op`");
    read_variant<0>(v, out, index);
}

}  // namespace cvt::project

/*
 * Reads and writes the kind of a montage item, whose "type" tag sits in the same JSON object as
 * the variant's own fields. Reading takes two passes: the first finds and checks the tag, the
 * second fills the struct the tag selects from the same object. Writing puts the tag first and the
 * fields after it.
 */
#include "project/dto.h"

namespace cvt::project {

namespace {
constexpr std::string_view kKindName = "internally tagged enum ItemKindDto";
}

void read_item_kind(const json::Value& v, ItemKindDto& out, const json::Ctx& c) {
    if (!v.is_object()) json::invalid_type(c, v, kKindName);
    // The tag is read where it stands; the variant's own keys are read
    // afterwards from what was kept aside, so their faults carry the place of
    // the enclosing record.
    const json::Value* tag = nullptr;
    const auto members = v.members();
    std::size_t last_tag = 0;
    // With "type" at positions 0 and 3, last_tag is 3. Under last_wins the one at 0 is then
    // skipped unchecked; otherwise both are visited and the second is refused as a duplicate.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == "type") last_tag = i;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != "type") {
            json::check_end(members[i].second, c);
            continue;
        }
        if (c.last_wins && i != last_tag) continue;
        if (tag) json::throw_at(c, json::after_key_pos(c, members[i].second), "duplicate field `type`");
        tag = &members[i].second;
        json::check_complete(*tag, c);
        if (!tag->is_string()) json::invalid_type(c, *tag, "variant identifier");
        const std::string t(tag->as_string());
        if (t != "video" && t != "image" && t != "text") {
            json::throw_at(c, json::end_pos(c, *tag),
                           "unknown variant `" + t + "`, expected one of `video`, `image`, `text`");
        }
    }
    json::check_end(v, c);
    if (!tag) json::throw_at(c, json::end_pos(c, v), "missing field `type`");
    // last_wins is passed on so that repeated variant keys follow the same rule as a repeated tag.
    json::Ctx inner{false, c.syntax, {}, c.last_wins};
    const std::string t(tag->as_string());
    if (t == "video") {
        VideoKindDto k;
        // The object still contains the tag, which is no field of the variant, so its key is named
        // in the call.
        json::read_record_object(v, k, inner, "type");
        out = std::move(k);
    } else if (t == "image") {
        ImageKindDto k;
        json::read_record_object(v, k, inner, "type");
        out = std::move(k);
    } else {
        TextKindDto k;
        json::read_record_object(v, k, inner, "type");
        out = std::move(k);
    }
}

}  // namespace cvt::project

namespace cvt::json {

// Hand-opened: the tag shares one object with the variant's own fields.
void Codec<project::ItemKindDto>::write(Writer& w, const project::ItemKindDto& k) {
    w.begin_object();
    std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            w.key("type");
            // The last branch takes whatever is left, so a fourth alternative would go out as
            // "text" unless it gets a branch of its own.
            if constexpr (std::is_same_v<X, project::VideoKindDto>) w.string("video");
            else if constexpr (std::is_same_v<X, project::ImageKindDto>) w.string("image");
            else w.string("text");
            write_record_fields(w, x);
        },
        k);
    w.end_object();
}

}  // namespace cvt::json

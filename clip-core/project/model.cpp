/*
 * Translates the montage between its wire records and the in-memory model, answers questions about
 * the timeline and puts editing errors into the user's Spanish. Data comes in through
 * Project::from_dto, which hands each item to Item::from_dto, and leaves by the matching to_dto
 * path. Incoming records are moved from, while outgoing ones are copied, because the model stays
 * usable. Conversion checks neither overlaps nor order nor track count, so code working on a
 * Project can't assume them.
 */
#include "project/model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cvt::project {

// The empty string at the end is reached only by a kind outside the enum; a new kind needs its own
// case or it prints nothing.
std::string ProjectError::message() const {
    switch (kind) {
        case Kind::TooManyTracks: return "Máximo " + std::to_string(MAX_TRACKS) + " pistas";
        case Kind::TrackNotFound:
            // The sentence counts tracks from 1; an index at the top of the range still prints its successor.
            return "La pista " +
                   (index == UINT64_MAX ? std::string("18446744073709551616") : std::to_string(index + 1)) +
                   " no existe";
        case Kind::Overlap: return "Ahí ya hay otro elemento en esa pista";
        case Kind::NothingToSplit: return "No hay nada que cortar en ese punto";
        case Kind::TooShort: return "El corte dejaría un trozo demasiado corto";
        case Kind::ItemNotFound: return "El elemento «" + id + "» ya no existe";
        case Kind::ZeroDuration: return "Un elemento no puede durar cero";
        case Kind::LastTrack: return "Tiene que quedar al menos una pista";
        case Kind::BeforeSourceStart: return "No hay más vídeo antes de ese punto";
    }
    return {};
}

// A missing track prints its index as stored: index 2 reads "pista 2" here, whereas ProjectError's
// TrackNotFound turns the same 2 into "pista 3".
std::string OpError::message() const {
    switch (kind) {
        case Kind::Project: return project.message();
        case Kind::ItemMissing: return "no está el elemento «" + id + "»";
        case Kind::TrackMissing: return "no está la pista " + std::to_string(index);
        case Kind::Invalid: return "«" + id + "»: " + reason;
    }
    return {};
}

Rect Rect::clamped_into(std::uint32_t w, std::uint32_t h) const {
    Rect r = *this;
    // Widened to 64 bits before subtracting, since w - width would wrap in 32 unsigned bits. With
    // w = 100 and width = 150 the bound is -50, raised to 0, so x becomes 0 and std::clamp gets a
    // valid range.
    const std::int64_t max_x = std::max<std::int64_t>(static_cast<std::int64_t>(w) - width, 0);
    const std::int64_t max_y = std::max<std::int64_t>(static_cast<std::int64_t>(h) - height, 0);
    r.x = std::clamp<std::int64_t>(x, 0, max_x);
    r.y = std::clamp<std::int64_t>(y, 0, max_y);
    return r;
}

namespace {

// Takes its argument by value so the strings can be moved out of it.
ItemKind kind_from_dto(ItemKindDto k) {
    return std::visit(
        [](auto&& x) -> ItemKind {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, VideoKindDto>) return VideoKind{std::move(x.source_id), x.source_in_ms};
            else if constexpr (std::is_same_v<X, ImageKindDto>) return ImageKind{std::move(x.source_id)};
            else return TextKind{std::move(x.content), std::move(x.font_path), x.font_size, x.color_rgb};
        },
        std::move(k));
}

ItemKindDto kind_to_dto(const ItemKind& k) {
    return std::visit(
        [](const auto& x) -> ItemKindDto {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, VideoKind>) return VideoKindDto{x.source_id, x.source_in_ms};
            else if constexpr (std::is_same_v<X, ImageKind>) return ImageKindDto{x.source_id};
            else return TextKindDto{x.content, x.font_path, x.font_size, x.color_rgb};
        },
        k);
}

}  // namespace

Item Item::from_dto(ItemDto d) {
    Item it;
    it.id = std::move(d.id);
    it.kind = kind_from_dto(std::move(d.kind));
    it.start_ms = d.start_ms;
    it.duration_ms = d.duration_ms;
    it.dest = Rect::from_dto(d.dest);
    if (d.source_rect) it.source_rect = Rect::from_dto(*d.source_rect);
    // Any word other than "contain" counts as cover, and to_dto then writes "cover" in its place.
    it.fit_contain = d.fit == "contain";
    // Kept exactly as received, so it survives the round trip; effective_speed is applied where
    // the speed is used.
    it.speed = d.speed;
    return it;
}

ItemDto Item::to_dto() const {
    ItemDto d;
    d.id = id;
    d.kind = kind_to_dto(kind);
    d.start_ms = start_ms;
    d.duration_ms = duration_ms;
    d.dest = dest.to_dto();
    if (source_rect) d.source_rect = source_rect->to_dto();
    d.fit = fit_contain ? "contain" : "cover";
    d.speed = speed;
    return d;
}

// Zero and negatives don't go to the lower limit: 0 and -2 give 1.0, while 0.1 gives MIN_SPEED and
// 5 gives MAX_SPEED.
float Item::effective_speed(float stored) {
    if (!std::isfinite(stored) || !(stored > 0.0f)) return 1.0f;
    if (stored < MIN_SPEED) return MIN_SPEED;
    if (stored > MAX_SPEED) return MAX_SPEED;
    return stored;
}

Project Project::from_dto(ProjectDto d) {
    Project p;
    p.tracks.reserve(d.tracks.size());
    for (auto& t : d.tracks) {
        Track tr;
        tr.visible = t.visible;
        tr.items.reserve(t.items.size());
        for (auto& i : t.items) tr.items.push_back(Item::from_dto(std::move(i)));
        p.tracks.push_back(std::move(tr));
    }
    return p;
}

ProjectDto Project::to_dto() const {
    ProjectDto d;
    d.tracks.reserve(tracks.size());
    for (const auto& t : tracks) {
        TrackDto td;
        td.visible = t.visible;
        td.items.reserve(t.items.size());
        for (const auto& i : t.items) td.items.push_back(i.to_dto());
        d.tracks.push_back(std::move(td));
    }
    return d;
}

// Compares all ends instead of trusting the last item, as order isn't guaranteed. An empty project
// gives 0.
std::uint64_t Project::duration_ms() const {
    std::uint64_t end = 0;
    for (const auto& t : tracks)
        for (const auto& i : t.items) end = std::max(end, i.end_ms());
    return end;
}

// The pointer goes into the track's vector, so adding, removing or sorting items or tracks makes
// it stale.
tl::expected<Item*, OpError> Project::item_mut(const std::string& id) {
    for (auto& t : tracks)
        for (auto& i : t.items)
            if (i.id == id) return &i;
    return tl::unexpected(OpError::item_missing(id));
}

// The end is exclusive: an item from 1000 lasting 2000 ms covers 1000 but not 3000. A track index
// out of range throws std::out_of_range from at().
bool Project::has_item_at(std::size_t track, std::uint64_t t_ms) const {
    for (const auto& i : tracks.at(track).items)
        if (i.start_ms <= t_ms && t_ms < i.end_ms()) return true;
    return false;
}

}  // namespace cvt::project

/*
 * Applies a list of editing operations to a montage, all or nothing. project_apply converts the
 * wire operations with ops_from_dto, builds a Project and passes both to apply_ops, which sends
 * each operation through apply_op to its function. These functions share one vector of tracks and
 * edit it in place, so each operation sees the result of those before it. Items are found by id,
 * first match first, and the functions that place or trim an item check for overlaps before
 * writing and sort the track afterwards. On the first failure the working copy is dropped and a
 * sentence naming the operation is returned.
 */
#include "project/operations.h"

#include <algorithm>
#include <utility>

#include "project/geometry.h"

namespace cvt::project {

namespace {

using Result = tl::expected<void, OpError>;
using PK = ProjectError::Kind;

// Wraps one of the model's own refusals, so that OpError::message passes on the ProjectError's
// sentence.
tl::unexpected<OpError> fail(PK k) { return tl::unexpected(OpError(ProjectError::of(k))); }
tl::unexpected<OpError> fail(ProjectError e) { return tl::unexpected(OpError(std::move(e))); }

// Positions, not pointers; they hold only until a track or item is added, removed or sorted.
struct Place {
    std::size_t track = 0;
    std::size_t item = 0;
};

// First match in track order, then item order.
std::optional<Place> find_item(const std::vector<Track>& tracks, const std::string& id) {
    for (std::size_t t = 0; t < tracks.size(); ++t)
        for (std::size_t i = 0; i < tracks[t].items.size(); ++i)
            if (tracks[t].items[i].id == id) return Place{t, i};
    return std::nullopt;
}

// Looks through all tracks, since ids are searched across the whole project.
bool id_taken(const std::vector<Track>& tracks, const std::string& id) {
    for (const auto& t : tracks)
        for (const auto& i : t.items)
            if (i.id == id) return true;
    return false;
}

// Both ranges exclude their end, so neighbours may touch: [1000, 2000) doesn't overlap an item
// covering [0, 1000).
bool overlaps(std::uint64_t a_start, std::uint64_t a_end, const Item& b) {
    return a_start < b.end_ms() && b.start_ms < a_end;
}

// Does [start, end) overlap an item of the track other than the one at `self`
// (SIZE_MAX: none excluded)? The moved item is left out by its place, never by
// its id, since ids are not unique.
bool collides(const Track& track, std::uint64_t start, std::uint64_t end, std::size_t self) {
    for (std::size_t i = 0; i < track.items.size(); ++i)
        if (i != self && overlaps(start, end, track.items[i])) return true;
    return false;
}

// Stable, so items with equal starts keep their order, and with it which of them a first-match
// search finds.
void sort_track(Track& t) {
    std::stable_sort(t.items.begin(), t.items.end(),
                     [](const Item& a, const Item& b) { return a.start_ms < b.start_ms; });
}

// How far the entry point into the source moves for delta_ms of timeline.
std::uint64_t source_shift(float speed, std::uint64_t delta_ms) {
    // At speed 2.0, 1500 ms of timeline use 3000 ms of source. A stored speed of 0 counts as 1.0
    // and gives 1500.
    return round_u64(Item::effective_speed(speed) * static_cast<float>(delta_ms));
}

Result split_all(std::vector<Track>& tracks, std::uint64_t at_ms) {
    // Tracks are gathered before any cut, so that "nothing to split" is decided first and no items
    // vector grows while it is being walked.
    std::vector<std::size_t> covered;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        for (const auto& i : tracks[t].items) {
            if (i.start_ms <= at_ms && at_ms < i.end_ms()) {
                covered.push_back(t);
                // One entry per track is enough, because split looks for the covering item itself.
                break;
            }
        }
    }
    if (covered.empty()) return fail(PK::NothingToSplit);
    // A piece that is too short on one track stops the loop with earlier tracks already cut. The
    // caller has to discard the tracks on failure, as apply_ops does.
    for (std::size_t t : covered)
        if (auto r = split(tracks, t, at_ms); !r) return r;
    return {};
}

Result remove_item(std::vector<Track>& tracks, const std::string& id, bool close) {
    auto at = find_item(tracks, id);
    if (!at) return fail(ProjectError::item_not_found(id));
    auto& items = tracks[at->track].items;
    // End and duration are read before the erase, after which this position holds another item or
    // none.
    const std::uint64_t end = items[at->item].end_ms();
    const std::uint64_t duration = items[at->item].duration_ms;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at->item));
    if (close) {
        // Only starts at or past the removed end move, and gaps stay as they were: removing 1000
        // to 3000 brings an item at 5000 to 3000. Other tracks aren't touched.
        for (auto& i : items)
            if (i.start_ms >= end) i.start_ms -= std::min(duration, i.start_ms);
    }
    return {};
}

Result move_item(std::vector<Track>& tracks, const MoveItemOpDto& op) {
    auto at = find_item(tracks, op.id);
    if (!at) return fail(ProjectError::item_not_found(op.id));
    const std::uint64_t target = op.track.value_or(at->track);
    if (target >= tracks.size()) return fail(ProjectError::track_not_found(target));
    // A copy, so that the new end can be computed and checked while the track is still unchanged;
    // a refused move alters nothing.
    Item moved = tracks[at->track].items[at->item];
    moved.start_ms = op.start_ms;
    // The item's own place is left out only on its present track. On another track that position
    // belongs to a different item, which must count.
    const std::size_t self = target == at->track ? at->item : SIZE_MAX;
    if (collides(tracks[target], moved.start_ms, moved.end_ms(), self)) return fail(PK::Overlap);
    auto& from = tracks[at->track].items;
    // Erased before the insertion, while the position found earlier is still right; on the same
    // track, sorting first could leave it pointing at another item.
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->item));
    tracks[target].items.push_back(std::move(moved));
    sort_track(tracks[target]);
    return {};
}

Result trim_item(std::vector<Track>& tracks, const TrimItemOpDto& op) {
    // Comes before the search, so a short duration is reported even when the id doesn't exist.
    if (op.duration_ms < MIN_ITEM_MS) return fail(PK::TooShort);
    auto at = find_item(tracks, op.id);
    if (!at) return fail(ProjectError::item_not_found(op.id));
    Track& track = tracks[at->track];
    Item& item = track.items[at->item];
    // The new entry point is held here until the overlap check has passed, so a refused trim
    // leaves the item whole. It stays empty for images and titles.
    std::optional<std::uint64_t> entry;
    if (auto* v = std::get_if<VideoKind>(&item.kind)) {
        if (op.start_ms >= item.start_ms) {
            // A later start skips source: from 1000 to 1500 at speed 2.0, the entry point advances
            // by 1000 ms. An unchanged start shifts by 0, so trimming only the end leaves it
            // alone.
            entry = sat_add(v->source_in_ms, source_shift(item.speed, op.start_ms - item.start_ms));
        } else {
            const std::uint64_t back = source_shift(item.speed, item.start_ms - op.start_ms);
            // Also keeps the unsigned subtraction below from wrapping. With the entry at 400 ms
            // and speed 1.0, starting 500 ms earlier is refused.
            if (back > v->source_in_ms) return fail(PK::BeforeSourceStart);
            entry = v->source_in_ms - back;
        }
    }
    const std::uint64_t end = sat_add(op.start_ms, op.duration_ms);
    if (collides(track, op.start_ms, end, at->item)) return fail(PK::Overlap);
    item.start_ms = op.start_ms;
    item.duration_ms = op.duration_ms;
    if (entry) std::get<VideoKind>(item.kind).source_in_ms = *entry;
    // After sorting, the reference item may name a different element, so the writes must come
    // first.
    sort_track(track);
    return {};
}

Result add_track(std::vector<Track>& tracks) {
    // A project may arrive with more tracks than the limit, as loading doesn't check it; it can't
    // grow further.
    if (tracks.size() >= MAX_TRACKS) return fail(PK::TooManyTracks);
    tracks.push_back(Track{{}, true});
    return {};
}

Result remove_track(std::vector<Track>& tracks, std::uint64_t index) {
    // Checked before the last-track rule: with one track, index 1 is "not found" and index 0 is
    // the refusal to leave no tracks. A removed track takes its items with it.
    if (index >= tracks.size()) return fail(ProjectError::track_not_found(index));
    if (tracks.size() < 2) return fail(PK::LastTrack);
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
}

Result move_track(std::vector<Track>& tracks, std::uint64_t from, std::uint64_t to) {
    if (from >= tracks.size()) return fail(ProjectError::track_not_found(from));
    if (to >= tracks.size()) return fail(ProjectError::track_not_found(to));
    if (from == to) return {};
    Track t = std::move(tracks[from]);
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(from));
    // The index counts after the removal. Moving 0 to 2 in A, B, C leaves B, C and inserts at 2,
    // giving B, C, A; since to was below the old size, it is at most the end of the shortened
    // vector.
    tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(to), std::move(t));
    return {};
}

// Null when no item has the id. The pointer is good until the tracks or their items are
// rearranged.
Item* item_by_id(std::vector<Track>& tracks, const std::string& id) {
    auto at = find_item(tracks, id);
    return at ? &tracks[at->track].items[at->item] : nullptr;
}

Result set_speed(std::vector<Track>& tracks, const SetSpeedOpDto& op) {
    Item* item = item_by_id(tracks, op.id);
    if (!item) return tl::unexpected(OpError::item_missing(op.id));
    if (!std::holds_alternative<VideoKind>(item->kind))
        return tl::unexpected(OpError::invalid(item->id, kReasonSpeedVideoOnly));
    // Stores the adjusted value, so a request for 5 is saved as 3. Start, duration and entry point
    // keep their values.
    item->speed = Item::effective_speed(op.speed);
    return {};
}

Result set_dest(std::vector<Track>& tracks, const SetDestOp& op) {
    Item* item = item_by_id(tracks, op.id);
    if (!item) return tl::unexpected(OpError::item_missing(op.id));
    // Taken as given, without being held inside the canvas.
    item->dest = op.rect;
    return {};
}

Result set_source_rect(std::vector<Track>& tracks, const SetSourceRectOp& op) {
    Item* item = item_by_id(tracks, op.id);
    if (!item) return tl::unexpected(OpError::item_missing(op.id));
    // Videos and images take a source rectangle; titles are refused.
    if (std::holds_alternative<TextKind>(item->kind))
        return tl::unexpected(OpError::invalid(item->id, kReasonTitleNoSource));
    item->source_rect = op.rect;
    return {};
}

Result set_track_visible(std::vector<Track>& tracks, const SetTrackVisibleOpDto& op) {
    // Uses the error that prints the index from 0, unlike the other track operations, which print
    // index + 1.
    if (op.index >= tracks.size()) return tl::unexpected(OpError::track_missing(op.index));
    tracks[op.index].visible = op.visible;
    return {};
}

Result insert(std::vector<Track>& tracks, const InsertOp& op) {
    // An empty range at the edge of another item would pass the overlap test, so zero is refused
    // on its own.
    if (op.item.duration_ms == 0) return fail(PK::ZeroDuration);
    if (op.track >= tracks.size()) return fail(ProjectError::track_not_found(op.track));
    Track& track = tracks[op.track];
    // SIZE_MAX because the new item has no place on the track yet, so nothing is left out.
    if (collides(track, op.item.start_ms, op.item.end_ms(), SIZE_MAX)) return fail(PK::Overlap);
    track.items.push_back(op.item);
    sort_track(track);
    return {};
}

// Scales an edge pair [lo, lo + size) and keeps at least one pixel.
void scale_span(std::int64_t& lo, std::uint32_t& size, float s) {
    // Both edges are scaled and the size is their difference, so touching spans still touch. At
    // 0.5, [0, 5) and [5, 10) become [0, 3) and [3, 5); rounding the sizes separately would give 3
    // and 3.
    const std::int64_t lo2 = round_i64(static_cast<float>(lo) * s);
    const std::int64_t hi2 = round_i64(static_cast<float>(static_cast<__int128>(lo) + size) * s);
    // 128 bits, because two 64-bit edges can lie further apart than 64 signed bits hold.
    const __int128 span = static_cast<__int128>(hi2) - lo2;
    lo = lo2;
    size = span < 1 ? 1u : span > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(span);
}

// Rescales destinations on all tracks, hidden ones included; source rectangles and times stay as
// they are.
Result refit(std::vector<Track>& tracks, const RefitOp& op) {
    if (op.from == op.to) return {};
    const float sx = static_cast<float>(canvas_width(op.to)) / static_cast<float>(canvas_width(op.from));
    const float sy = static_cast<float>(canvas_height(op.to)) / static_cast<float>(canvas_height(op.from));
    // Text has one size for both axes, so it follows the smaller factor: with 0.5 across and 2.0
    // down, size 96 becomes 48. The result is kept at 1 or more.
    const float sf = std::min(sx, sy);
    for (auto& t : tracks) {
        for (auto& i : t.items) {
            scale_span(i.dest.x, i.dest.width, sx);
            scale_span(i.dest.y, i.dest.height, sy);
            if (auto* text = std::get_if<TextKind>(&i.kind))
                text->font_size =
                    std::max<std::uint32_t>(sat_u32(round_u64(static_cast<float>(text->font_size) * sf)), 1);
        }
    }
    return {};
}

}  // namespace

tl::expected<void, OpError> split(std::vector<Track>& tracks, std::uint64_t track, std::uint64_t at_ms) {
    if (track >= tracks.size()) return fail(ProjectError::track_not_found(track));
    auto& items = tracks[track].items;
    std::size_t idx = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].start_ms <= at_ms && at_ms < items[i].end_ms()) {
            idx = i;
            break;
        }
    }
    if (idx == items.size()) return fail(PK::NothingToSplit);
    // For an item at 1000 lasting 2000 ms, a cut at 1600 gives 600 and 1400. The search guarantees
    // that at_ms lies inside the item, so neither subtraction wraps.
    const std::uint64_t first = at_ms - items[idx].start_ms;
    const std::uint64_t second = items[idx].duration_ms - first;
    // Both halves must reach the minimum, so an item shorter than 500 ms can't be cut anywhere.
    if (first < MIN_ITEM_MS || second < MIN_ITEM_MS) return fail(PK::TooShort);

    // The second half inherits kind, rectangles, fit and speed; only its id, times and video entry
    // point change.
    Item piece = items[idx];
    // A cut of "a" gives "a_b", or "a_b_b" if that id is taken on any track. Without this,
    // operations by id would reach only the first of the two.
    piece.id += "_b";
    while (id_taken(tracks, piece.id)) piece.id += "_b";
    piece.start_ms = at_ms;
    piece.duration_ms = second;
    if (auto* v = std::get_if<VideoKind>(&piece.kind))
        v->source_in_ms = sat_add(v->source_in_ms, source_shift(piece.speed, first));
    // Written before the insertion, which may move the vector's storage. Placing the piece right
    // after the first half keeps an ordered track without overlaps in order, so no sort is needed.
    items[idx].duration_ms = first;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(idx) + 1, std::move(piece));
    return {};
}

// The final branch takes whatever the others don't name, which is meant for RefitOp; a new
// operation needs its own branch above it. After an error the tracks may be partly changed, as
// with split_all.
tl::expected<void, OpError> apply_op(std::vector<Track>& tracks, const Op& op) {
    return std::visit(
        [&](const auto& o) -> Result {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, SplitOpDto>) return split(tracks, o.track, o.at_ms);
            else if constexpr (std::is_same_v<T, SplitAllOpDto>) return split_all(tracks, o.at_ms);
            else if constexpr (std::is_same_v<T, RemoveItemOpDto>) return remove_item(tracks, o.id, false);
            else if constexpr (std::is_same_v<T, RemoveAndCloseOpDto>) return remove_item(tracks, o.id, true);
            else if constexpr (std::is_same_v<T, MoveItemOpDto>) return move_item(tracks, o);
            else if constexpr (std::is_same_v<T, AddTrackOpDto>) return add_track(tracks);
            else if constexpr (std::is_same_v<T, RemoveTrackOpDto>) return remove_track(tracks, o.index);
            else if constexpr (std::is_same_v<T, MoveTrackOpDto>) return move_track(tracks, o.from, o.to);
            else if constexpr (std::is_same_v<T, SetSpeedOpDto>) return set_speed(tracks, o);
            else if constexpr (std::is_same_v<T, TrimItemOpDto>) return trim_item(tracks, o);
            else if constexpr (std::is_same_v<T, SetDestOp>) return set_dest(tracks, o);
            else if constexpr (std::is_same_v<T, SetSourceRectOp>) return set_source_rect(tracks, o);
            else if constexpr (std::is_same_v<T, SetTrackVisibleOpDto>) return set_track_visible(tracks, o);
            else if constexpr (std::is_same_v<T, InsertOp>) return insert(tracks, o);
            else return refit(tracks, o);
        },
        op);
}

// Converts the whole list before anything is applied, so an unknown orientation word in the last
// operation is reported ahead of a failure in the first.
tl::expected<std::vector<Op>, std::string> ops_from_dto(std::vector<OpDto> dtos) {
    std::vector<Op> ops;
    ops.reserve(dtos.size());
    for (auto& d : dtos) {
        // The visitor has to return an Op even on failure, so the bad word leaves through these
        // two variables and the returned value is thrown away.
        std::string unknown;
        bool bad = false;
        Op op = std::visit(
            [&](auto&& o) -> Op {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, SetDestOpDto>)
                    return SetDestOp{std::move(o.id), Rect::from_dto(o.rect)};
                else if constexpr (std::is_same_v<T, SetSourceRectOpDto>)
                    return SetSourceRectOp{std::move(o.id), Rect::from_dto(o.rect)};
                else if constexpr (std::is_same_v<T, InsertOpDto>)
                    return InsertOp{o.track, Item::from_dto(std::move(o.item))};
                else if constexpr (std::is_same_v<T, RefitOpDto>) {
                    RefitOp r;
                    // Checks from before to, so if both words are unknown the message names from.
                    for (auto [word, slot] : {std::pair{&o.from, &r.from}, std::pair{&o.to, &r.to}}) {
                        auto w = read_orientation(*word);
                        if (!w) {
                            bad = true;
                            unknown = *word;
                            break;
                        }
                        *slot = *w;
                    }
                    return r;
                } else return Op{std::in_place_type<T>, std::move(o)};
            },
            std::move(d));
        if (bad) return tl::unexpected(std::string(kUnknownOrientationText) + unknown);
        ops.push_back(std::move(op));
    }
    return ops;
}

tl::expected<Project, std::string> apply_ops(Project project, const std::vector<Op>& ops) {
    // The project is this call's own copy: a failure drops it whole, so the
    // operations need no copy of their own.
    for (std::size_t n = 0; n < ops.size(); ++n) {
        // The name in the message comes from op_tag by variant index, so Op must list its
        // alternatives in the same order as OpDto. Positions count from 1: a failing first split
        // reads "La operación 1 («split»)".
        if (auto r = apply_op(project.tracks, ops[n]); !r) {
            return tl::unexpected("La operación " + std::to_string(n + 1) + " («" +
                                  std::string(op_tag(ops[n].index())) +
                                  "») no se pudo aplicar: " + r.error().message() + ". No se cambió nada.");
        }
    }
    return project;
}

// Orientation words are checked before the project is even converted. An empty list gives the
// project back after one trip through the model.
tl::expected<ProjectDto, std::string> project_apply(ProjectDto project, std::vector<OpDto> dtos) {
    auto ops = ops_from_dto(std::move(dtos));
    if (!ops) return tl::unexpected(std::move(ops.error()));
    auto done = apply_ops(Project::from_dto(std::move(project)), *ops);
    if (!done) return tl::unexpected(std::move(done.error()));
    return done->to_dto();
}

}  // namespace cvt::project

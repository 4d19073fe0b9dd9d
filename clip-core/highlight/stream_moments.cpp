/*
 * Stands on both sides of the ranking: it reads a page of clips from JSON, and later turns the
 * ranked moments into the records the page receives. The links stay behind in ViewerClip while the
 * ranking works on the inner HighlightClip, and stream_moment_records joins them again by clip id.
 * Totals are taken from the signals the ranking left on each moment, so the sentence from
 * moment_reason and the numeric fields agree.
 */
#include "highlight/stream_moments.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_map>

#include "twitch/reply.h"

namespace cvt::highlight {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Stands in when the duration is missing or not a number.
constexpr std::uint64_t kDefaultClipMs = 30000;

// The clip's length: seconds, possibly fractional, cut toward zero in
// milliseconds and held within range.
std::uint64_t clip_duration_ms(const json::Value* v) {
    if (!v || !v->is_number()) return kDefaultClipMs;
    // Unsigned integers skip floating point and stay exact; those whose product would overflow are
    // held at the maximum.
    if (v->kind() == json::Kind::UInt) return v->as_uint() > kMaxU64 / 1000 ? kMaxU64 : v->as_uint() * 1000;
    const double ms = v->as_number() * 1000.0;
    // Written as a negation so that NaN lands here too, along with zero and negative lengths.
    // Casting a value outside the target's range would be undefined.
    if (!(ms > 0.0)) return 0;
    // This is 2^64, the first double that no longer fits; kMaxU64 itself would round up to it.
    if (ms >= 18446744073709551616.0) return kMaxU64;
    return static_cast<std::uint64_t>(ms);
}

// Answers a pointer into m.signals, valid only while the moment and that list stay unchanged, or
// null when the moment has no such signal, as one made from a marker alone has no views.
template <class T>
const T* signal_of(const HighlightMoment& m) {
    for (const auto& s : m.signals)
        if (const T* t = std::get_if<T>(&s)) return t;
    return nullptr;
}

// The ranking's own sum of the clips' views, which saturates.
std::uint64_t moment_views(const HighlightMoment& m) {
    const auto* views = signal_of<ViewsSignal>(m);
    return views ? views->views : 0;
}

}  // namespace

ClipPage read_clip_page(const json::Value& reply, std::string_view stream_id) {
    ClipPage page;
    const json::Value* data = twitch::member(reply, "data");
    // Leaves before the cursor is read, so a page without data also reports no further page.
    // Further down, had_data stays true even if every clip is filtered out, which tells the two
    // cases apart.
    if (!data || !data->is_array() || data->items().empty()) return page;
    page.had_data = true;
    for (const auto& item : data->items()) {
        const json::Value* video = twitch::member(item, "video_id");
        if (!video || !video->is_string() || video->as_string() != stream_id) continue;
        auto offset_s = twitch::json_count(twitch::member(item, "vod_offset"));
        // An offset whose milliseconds would wrap around is no place on the broadcast.
        if (!offset_s || *offset_s > kMaxU64 / 1000) continue;
        ViewerClip c;
        c.clip.id = twitch::json_string_field(item, "id");
        c.clip.title = twitch::json_string_field(item, "title");
        c.clip.creator = twitch::json_string_field(item, "creator_name");
        c.url = twitch::json_string_field(item, "url");
        c.thumbnail_url = twitch::json_string_field(item, "thumbnail_url");
        c.clip.offset_ms = *offset_s * 1000;
        c.clip.duration_ms = clip_duration_ms(twitch::member(item, "duration"));
        auto views = twitch::json_count(twitch::member(item, "view_count"));
        // Beyond 32 bits the count is held at the largest, not wrapped to a small one.
        c.clip.views =
            views
                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*views, std::numeric_limits<std::uint32_t>::max()))
                : 0;
        page.clips.push_back(std::move(c));
    }
    if (const json::Value* pagination = twitch::member(reply, "pagination"))
        page.cursor = twitch::json_string_field(*pagination, "cursor");
    return page;
}

// Builds the parts in a fixed order: markers, who clipped it, views, spread. Three clips by two
// people with 1200 views and a spread of 4000 give "2 personas lo cortaron · 1200 visitas ·
// coinciden casi en el mismo segundo".
std::string moment_reason(const HighlightMoment& m) {
    std::vector<std::string> parts;
    if (m.markers.size() == 1) parts.emplace_back("lo marcaste en directo");
    if (m.markers.size() >= 2) parts.push_back(fmt::format("lo marcaste {} veces", m.markers.size()));
    if (!m.clips.empty()) {
        const auto* clips = signal_of<ClipsSignal>(m);
        const std::uint64_t creators = clips ? clips->creators : 1;
        if (creators >= 2) {
            parts.push_back(fmt::format("{} personas lo cortaron", creators));
        } else if (m.clips.size() == 1) {
            parts.emplace_back("un solo clip");
        } else {
            parts.push_back(fmt::format("{} clips de la misma persona", m.clips.size()));
        }
        parts.push_back(fmt::format("{} visitas", moment_views(m)));
    }
    if (m.clips.size() >= 2) {
        const auto* spread = signal_of<SpreadSignal>(m);
        const std::uint64_t spread_ms = spread ? spread->spread_ms : 0;
        // Exactly 10000 still counts as close together; above it the seconds are rounded down, so
        // 12900 reads as 12 s.
        if (spread_ms > 10000) {
            parts.push_back(fmt::format("repartidos en {} s", spread_ms / 1000));
        } else {
            parts.emplace_back("coinciden casi en el mismo segundo");
        }
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " · ";
        out += p;
    }
    return out;
}

std::vector<StreamMoment> stream_moment_records(const std::vector<HighlightMoment>& moments,
                                                const std::vector<ViewerClip>& read) {
    // Keys and pointers refer into `read`, so nothing is copied, but `read` must outlive the map.
    // try_emplace keeps the first clip of a repeated id, the same one the ranking keeps.
    std::unordered_map<std::string_view, const ViewerClip*> links;
    for (const auto& c : read) links.try_emplace(c.clip.id, &c);

    std::vector<StreamMoment> out;
    out.reserve(moments.size());
    for (const auto& m : moments) {
        StreamMoment r;
        r.start_ms = m.start_ms;
        r.end_ms = m.end_ms;
        r.score = m.score;
        r.popularity = m.popularity;
        r.consensus = m.consensus;
        r.agreement = m.agreement;
        // The front clip is the most watched one, because score_group sorted them that way.
        if (!m.clips.empty()) {
            r.title = m.clips.front().title;
        } else if (!m.markers.empty()) {
            r.title = m.markers.front().description;
        }
        r.views = moment_views(m);
        // Without the signal the record keeps its default of one creator, also for a moment that
        // has no clips.
        if (const auto* clips = signal_of<ClipsSignal>(m)) r.creators = clips->creators;
        if (const auto* spread = signal_of<SpreadSignal>(m)) r.spread_ms = spread->spread_ms;
        r.why = moment_reason(m);
        for (const auto& c : m.clips) {
            // The initialisers follow the field order of MomentClip; the two empty ones are the
            // links, which stay empty if no clip was read with this id.
            MomentClip mc{c.id, c.title, c.creator, {}, {}, c.views, c.offset_ms, c.duration_ms};
            if (auto it = links.find(c.id); it != links.end()) {
                mc.url = it->second->url;
                mc.thumbnail_url = it->second->thumbnail_url;
            }
            r.clips.push_back(std::move(mc));
        }
        for (const auto& mk : m.markers) r.markers.push_back({mk.description, mk.position_ms});
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace cvt::highlight

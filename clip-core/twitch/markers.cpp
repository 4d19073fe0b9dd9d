/*
 * Flattens the nested data, videos and markers arrays of a reply into one list, keeping their
 * order. Missing levels count as empty, so a reply of another shape gives an empty list, not an
 * error.
 */
#include "twitch/markers.h"

#include <limits>

#include "text/unicode_space.h"
#include "twitch/reply.h"

namespace cvt::twitch {

namespace {

// The span looks into v, so the reply must outlive the loops that walk it.
std::span<const json::Value> array_member(const json::Value& v, std::string_view key) {
    const json::Value* m = member(v, key);
    return m ? m->items() : std::span<const json::Value>();
}

}  // namespace

std::vector<StreamMarker> read_stream_markers(const json::Value& reply) {
    // The largest count of seconds that still fits after multiplying by 1000: 18446744073709551.
    // One more would wrap to a small, wrong position.
    constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
    std::vector<StreamMarker> out;
    for (const auto& entry : array_member(reply, "data")) {
        for (const auto& video : array_member(entry, "videos")) {
            for (const auto& marker : array_member(video, "markers")) {
                auto seconds = json_count(member(marker, "position_seconds"));
                // A position whose milliseconds would wrap around is no position.
                if (!seconds || *seconds > kMaxSeconds) continue;
                StreamMarker m;
                m.id = json_string_field(marker, "id");
                m.description = json_string_field(marker, "description");
                // Trimming only serves the blank test; a description with visible text keeps its
                // outer blanks.
                if (text::trim_unicode_space(m.description).empty()) m.description = kDefaultMarkerDescription;
                m.position_ms = *seconds * 1000;
                out.push_back(std::move(m));
            }
        }
    }
    return out;
}

}  // namespace cvt::twitch

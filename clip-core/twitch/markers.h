#pragma once
// The streamer's markers of one past broadcast, read from a Helix answer.

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace cvt::twitch {

struct StreamMarker {
    std::string id;
    std::string description;  // never empty
    std::uint64_t position_ms = 0;
    bool operator==(const StreamMarker&) const = default;
};

inline constexpr std::string_view kDefaultMarkerDescription = "Marcador del directo";

// Every marker of every video of every "data" element, in the answer's
// order; a marker without a usable position is left out.
std::vector<StreamMarker> read_stream_markers(const json::Value& reply);

}  // namespace cvt::twitch

#pragma once
// Rounding shared by layout, refit, template and safe-zone geometry: 32-bit
// float products rounded half away from zero, held inside the target width
// instead of overflowing.

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/saturating.h"

namespace cvt::project {

// round(f) half away from zero as a signed 64-bit integer; NaN gives 0 and
// values beyond the range give its nearest end.
inline std::int64_t round_i64(float f) {
    if (std::isnan(f)) return 0;
    float r = std::round(f);
    if (r >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
    if (r < -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// round(f) half away from zero as an unsigned 64-bit integer, held within [0, max].
inline std::uint64_t round_u64(float f) {
    if (std::isnan(f) || f <= 0.0f) return 0;
    float r = std::round(f);
    if (r >= 1.8446744073709552e19f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

inline std::uint32_t sat_u32(std::int64_t v) {
    if (v < 0) return 0;
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

inline std::uint32_t sat_u32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

inline std::int64_t sat_i64(__int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

using util::sat_add;

}  // namespace cvt::project

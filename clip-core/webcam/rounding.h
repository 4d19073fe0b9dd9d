#pragma once
// Float-to-integer conversions of the detector and the crop: nearest with
// halves away from zero, saturating at the target's bounds, NaN as 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace cvt::webcam {

template <class Int>
Int saturate(float v) {
    if (std::isnan(v)) return 0;
    // The bounds as floats round outward for 64-bit types, so compare before
    // converting: a value at or past the bound takes the bound.
    constexpr float lo = static_cast<float>(std::numeric_limits<Int>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

inline std::int64_t round_i64(float v) { return saturate<std::int64_t>(std::round(v)); }
inline std::uint32_t round_u32(float v) { return saturate<std::uint32_t>(std::round(v)); }

}  // namespace cvt::webcam

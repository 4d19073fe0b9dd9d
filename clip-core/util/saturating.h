#pragma once
// Sums and products of times, offsets and sizes that come from users' files
// or peers: a result past the largest value stops there instead of wrapping
// to a small one that would pass every later bound check.

#include <cstdint>
#include <limits>

namespace cvt::util {

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return b > kMax - a ? kMax : a + b;
}

constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace cvt::util

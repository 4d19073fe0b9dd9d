#pragma once
// The envelope computed over the whole buffer, written as plainly as
// possible: every sample held, its bucket from the final count, a full sort
// for the reference level. The streaming scanner must agree with it exactly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/s16le.h"

namespace cvt::test {

inline std::vector<float> waveform_reference(std::string_view bytes, std::uint64_t buckets) {
    const std::uint64_t n = s16le_count(bytes);
    if (n == 0 || buckets == 0) return {};
    std::vector<float> peaks(buckets, 0.0f);
    for (std::uint64_t k = 0; k < n; ++k) {
        auto b = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * buckets / n);
        b = std::min(b, buckets - 1);
        const std::int16_t s = s16le_sample(bytes, k);
        const float v =
            static_cast<float>(static_cast<std::uint16_t>(std::abs(static_cast<int>(s)))) * (1.0f / 32768.0f);
        if (v > peaks[b]) peaks[b] = v;
    }
    std::vector<float> sorted = peaks;
    std::sort(sorted.begin(), sorted.end());
    const float at = static_cast<float>(buckets) * 0.98f;
    const auto index = std::min<std::uint64_t>(static_cast<std::uint64_t>(at), buckets - 1);
    const float ref = sorted[index];
    if (ref > 0.0f) {
        for (float& p : peaks) p = std::min(p / ref, 1.0f);
    }
    return peaks;
}

}  // namespace cvt::test

#pragma once
// Raw signed 16-bit little-endian mono audio, as FFmpeg's "-f s16le" writes
// it: made from samples for the scanners' tests, read back for references.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cvt::test {

inline std::vector<std::uint8_t> s16le(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (auto v : samples) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return out;
}

// Sample `k` of the bytes; an odd last byte is not a sample.
inline std::int16_t s16le_sample(std::string_view bytes, std::size_t k) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * k]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * k + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

inline std::size_t s16le_count(std::string_view bytes) { return bytes.size() / 2; }

}  // namespace cvt::test

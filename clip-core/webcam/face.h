#pragma once
// Faces found by the detector, in the 640x360 frame it looks at or, once
// scaled, in source pixels.

#include <cstddef>
#include <cstdint>

namespace cvt::webcam {

// The frame FFmpeg hands the detector: packed RGB, rows top to bottom.
inline constexpr std::uint32_t kFrameWidth = 640;
inline constexpr std::uint32_t kFrameHeight = 360;
inline constexpr std::size_t kFrameBytes = std::size_t{kFrameWidth} * kFrameHeight * 3;  // 691,200
// Sampling rate of the video, frames per second as a fraction.
inline constexpr std::uint32_t kSampleNum = 2;
inline constexpr std::uint32_t kSampleDen = 1;
// The model's square input; the frame fills its top rows.
inline constexpr std::uint32_t kInputSide = 640;
inline constexpr std::size_t kInputFloats = std::size_t{3} * kInputSide * kInputSide;  // 1,228,800
inline constexpr std::uint32_t kStrides[3] = {8, 16, 32};

inline constexpr float kScoreThreshold = 0.6f;
inline constexpr float kNmsThreshold = 0.3f;

struct FaceBox {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float score = 0.0f;
    bool operator==(const FaceBox&) const = default;
};

struct FaceDetection {
    std::uint64_t time_ms = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float score = 0.0f;
    bool operator==(const FaceDetection&) const = default;
};

// Time of the k-th sampled frame.
constexpr std::uint64_t frame_time_ms(std::uint64_t k) { return k * kSampleDen * 1000 / kSampleNum; }

}  // namespace cvt::webcam

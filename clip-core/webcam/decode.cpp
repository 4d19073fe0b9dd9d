/*
 * Works at both ends of the face model: it lays a frame's pixels out as the input tensor, then
 * turns each detection head back into scored boxes in frame pixels. decode_stride handles one
 * stride at a time, so the boxes of several heads can describe the same face. suppress_overlaps
 * takes such a list and uses overlap to keep the best box of each cluster. The functions share no
 * state.
 */
#include "webcam/decode.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "webcam/rounding.h"

namespace cvt::webcam {

// The frame must hold kFrameBytes and the tensor kInputFloats, as neither size is checked here.
// The planes lie blue, green, red while the pixels come red first, hence the crossed indices.
void fill_input_rows(std::span<const std::uint8_t> frame, std::span<float> tensor) {
    constexpr std::size_t plane = std::size_t{kInputSide} * kInputSide;
    float* blue = tensor.data();
    float* green = blue + plane;
    float* red = green + plane;
    const std::uint8_t* p = frame.data();
    for (std::uint32_t y = 0; y < kFrameHeight; ++y) {
        const std::size_t row = std::size_t{y} * kInputSide;
        for (std::uint32_t x = 0; x < kFrameWidth; ++x, p += 3) {
            red[row + x] = static_cast<float>(p[0]);
            green[row + x] = static_cast<float>(p[1]);
            blue[row + x] = static_cast<float>(p[2]);
        }
    }
}

tl::expected<std::vector<FaceBox>, std::string> decode_stride(std::uint32_t stride, std::span<const float> cls,
                                                              std::span<const float> obj, std::span<const float> bbox,
                                                              float score_threshold) {
    // Stride 32 gives a 20 x 20 grid, so 400 anchors; stride must not be 0.
    const std::size_t n = kInputSide / stride;
    const std::size_t anchors = n * n;
    auto short_head = [&](const char* head, std::size_t have, std::size_t need) {
        return tl::unexpected(fmt::format("{}_{} trae {} valores y la rejilla necesita {}", head, stride, have, need));
    };
    if (cls.size() < anchors) return short_head("cls", cls.size(), anchors);
    if (obj.size() < anchors) return short_head("obj", obj.size(), anchors);
    if (bbox.size() < 4 * anchors) return short_head("bbox", bbox.size(), 4 * anchors);

    const float s = static_cast<float>(stride);
    std::vector<FaceBox> out;
    for (std::size_t i = 0; i < anchors; ++i) {
        // The score is the geometric mean of the two values: 0.5 and 0.5 give 0.5, which the
        // default threshold of 0.6 drops.
        const float product = cls[i] * obj[i];
        // A NaN product counts as no face, like a negative one.
        const float score = std::sqrt(product > 0.0f ? product : 0.0f);
        if (score < score_threshold) continue;
        // Anchors run row by row. At stride 32, i = 45 is row 2, column 5, and an x offset of 0.5
        // puts the centre at 5.5 * 32 = 176.
        const float row = static_cast<float>(i / n);
        const float col = static_cast<float>(i % n);
        const float cx = (col + bbox[4 * i]) * s;
        if (cx > static_cast<float>(kFrameWidth)) continue;
        const float cy = (row + bbox[4 * i + 1]) * s;
        // A centre below the frame lies in the tensor's zero padding.
        if (cy > static_cast<float>(kFrameHeight)) continue;
        // Sizes are logarithms in units of the stride: 0 gives one stride, and no value gives a
        // negative size.
        const float w = std::exp(bbox[4 * i + 2]) * s;
        const float h = std::exp(bbox[4 * i + 3]) * s;
        out.push_back(FaceBox{round_i64(cx - w * 0.5f), round_i64(cy - h * 0.5f), std::max(round_u32(w), 1u),
                              std::max(round_u32(h), 1u), score});
    }
    return out;
}

float overlap(const FaceBox& a, const FaceBox& b) {
    const std::int64_t left = std::max(a.x, b.x);
    const std::int64_t right = std::min(a.x + std::int64_t{a.width}, b.x + std::int64_t{b.width});
    const std::int64_t top = std::max(a.y, b.y);
    const std::int64_t bottom = std::min(a.y + std::int64_t{a.height}, b.y + std::int64_t{b.height});
    // Boxes that only touch count as apart. Without this test two negative extents would multiply
    // into a positive area.
    if (right - left <= 0 || bottom - top <= 0) return 0.0f;
    const float inter = static_cast<float>((right - left) * (bottom - top));
    const float uni = static_cast<float>(b.width) * static_cast<float>(b.height) +
                      static_cast<float>(a.width) * static_cast<float>(a.height) - inter;
    if (uni <= 0.0f) return 0.0f;
    return inter / uni;
}

std::vector<FaceBox> suppress_overlaps(std::vector<FaceBox> candidates, float nms_threshold) {
    // strong_order ranks even NaN scores, so the comparison stays a valid ordering for the sort.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FaceBox& a, const FaceBox& b) {
        return std::strong_order(a.score, b.score) == std::strong_ordering::greater;
    });
    std::vector<FaceBox> kept;
    for (const FaceBox& c : candidates) {
        // Only kept boxes suppress others, so a box that overlaps just a dropped one survives. Two
        // 10 x 10 boxes shifted by 5 share 50 of 150, about 0.33, and the weaker goes at the
        // default 0.3.
        const bool covered =
            std::any_of(kept.begin(), kept.end(), [&](const FaceBox& k) { return overlap(c, k) > nms_threshold; });
        if (!covered) kept.push_back(c);
    }
    return kept;
}

}  // namespace cvt::webcam

#pragma once
// From a frame to the model's input, and from the model's detection heads
// back to face boxes: pure arithmetic, no runtime involved.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "webcam/face.h"

namespace cvt::webcam {

// Writes the frame (kFrameBytes of RGB) into rows 0..359 of the blue, green
// and red planes of a [1,3,640,640] tensor, bytes as 0..255 floats. Rows
// 360..639 are left as they are: the caller keeps them at 0.
void fill_input_rows(std::span<const std::uint8_t> frame, std::span<float> tensor);

// One detection head of stride s (grid side n = 640 / s): cls and obj hold
// one value per anchor, bbox four. Heads shorter than the grid fail with a
// description (the caller reports it as a failed detection).
tl::expected<std::vector<FaceBox>, std::string> decode_stride(std::uint32_t stride, std::span<const float> cls,
                                                              std::span<const float> obj, std::span<const float> bbox,
                                                              float score_threshold = kScoreThreshold);

// Intersection over union, 0 for boxes that do not overlap.
float overlap(const FaceBox& a, const FaceBox& b);

// Best score first (stable: equal scores keep their order); a box goes when it
// overlaps an already kept one by more than the threshold.
std::vector<FaceBox> suppress_overlaps(std::vector<FaceBox> candidates, float nms_threshold = kNmsThreshold);

}  // namespace cvt::webcam

#pragma once
// Where a picture lands inside its box. The export, the platform-zone check
// and the preview all place pictures with this one rule, so they agree to
// the pixel.

#include <cstdint>

#include "project/model.h"

namespace cvt::project {

// Cover (contain = false), or a picture of width or height 0: the whole box.
// Contain: the largest centred rectangle of the picture's shape inside the box
// (at least 1 pixel on each side); an odd remainder leaves the extra pixel on
// the right or at the bottom.
Rect placement(std::uint32_t picture_width, std::uint32_t picture_height, const Rect& dest, bool contain);

}  // namespace cvt::project

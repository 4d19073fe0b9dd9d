/*
 * Fits a picture into a box by comparing the two shapes in whole numbers, so no float rounding
 * enters the result.
 */
#include "project/placement.h"

#include <algorithm>

#include "project/geometry.h"

namespace cvt::project {

Rect placement(std::uint32_t pw, std::uint32_t ph, const Rect& dest, bool contain) {
    if (!contain || pw == 0 || ph == 0) return dest;
    const std::uint64_t dw = dest.width;
    const std::uint64_t dh = dest.height;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    // Cross-multiplied to ask whether the picture is wider in shape than the box: 1920 x 1080 in a
    // 1080 x 1920 box gives w 1080, h 607 and a y offset of 656.
    if (std::uint64_t{pw} * dh > dw * ph) {
        w = dw;
        h = std::min(std::max<std::uint64_t>(dw * ph / pw, 1), dh);
    } else {
        h = dh;
        w = std::min(std::max<std::uint64_t>(dh * pw / ph, 1), dw);
    }
    Rect r;
    r.width = static_cast<std::uint32_t>(w);
    r.height = static_cast<std::uint32_t>(h);
    r.x = project::sat_i64(static_cast<__int128>(dest.x) + static_cast<__int128>((dw - w) / 2));
    r.y = project::sat_i64(static_cast<__int128>(dest.y) + static_cast<__int128>((dh - h) / 2));
    return r;
}

}  // namespace cvt::project

#pragma once
// Reads the portrait column of one time range of a broadcast with FFmpeg.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "hud/hud.h"

namespace cvt::app::hud {

// Decodes the key frames of [from_ms, to_ms) cropped to the strip and
// answers the verdict, or the user's sentence. Blocks until FFmpeg ends.
tl::expected<cvt::hud::HudReading, std::string> read_range(const std::string& path, std::uint64_t from_ms,
                                                           std::uint64_t to_ms, std::uint32_t width,
                                                           std::uint32_t height);

}  // namespace cvt::app::hud

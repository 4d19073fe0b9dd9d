#pragma once
// Reads the portrait column of one time range of a broadcast with FFmpeg.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "hud/hud.h"

namespace cvt::app::hud {

// Decodes the key frames of [desde_ms, hasta_ms) cropped to the strip and
// answers the verdict, or the user's sentence. Blocks until FFmpeg ends.
tl::expected<cvt::hud::LecturaHud, std::string> read_range(const std::string& path, std::uint64_t desde_ms,
                                                             std::uint64_t hasta_ms, std::uint32_t ancho,
                                                             std::uint32_t alto);

}  // namespace cvt::app::hud

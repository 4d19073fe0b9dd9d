#pragma once
// The H.264 encoder of an export and its arguments on the FFmpeg command line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/encoder_kind.h"

namespace cvt::ffmpeg {

using output::EncoderKind;
using output::kAllEncoders;

// The hardware encoders get the user's x264-scale quality lowered by this.
inline constexpr std::uint8_t HARDWARE_QUALITY_BONUS = 4;

// The FFmpeg name, written after "-c:v".
std::string_view encoder_name(EncoderKind k);
bool is_gpu(EncoderKind k);

// "-c:v", the name, the encoder's own arguments, then the pixel format and
// the fast-start flag.
std::vector<std::string> encoder_args(EncoderKind k, std::uint8_t quality);

}  // namespace cvt::ffmpeg

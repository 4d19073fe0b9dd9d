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

using output::DEFAULT_X264_PRESET;

// Whether libx264 knows the preset name.
bool is_x264_preset(std::string_view name);

// "-c:v", the name, the encoder's own arguments, then the pixel format and
// the fast-start flag. `x264_preset` is used by libx264 only.
std::vector<std::string> encoder_args(EncoderKind k, std::uint8_t quality,
                                      std::string_view x264_preset = DEFAULT_X264_PRESET);

}  // namespace cvt::ffmpeg

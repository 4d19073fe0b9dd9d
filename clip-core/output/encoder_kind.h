#pragma once
// Which H.264 encoder an export uses: part of the plan, chosen before any
// command line is written (ffmpeg/encoder.h writes its arguments).

#include <cstdint>
#include <string_view>

namespace cvt::output {

// The value order is also the order of preference among the encoders.
enum class EncoderKind : std::uint8_t { Nvenc = 0, Qsv = 1, Amf = 2, Libx264 = 3 };

inline constexpr EncoderKind kAllEncoders[] = {EncoderKind::Nvenc, EncoderKind::Qsv, EncoderKind::Amf,
                                               EncoderKind::Libx264};

// libx264's speed against size; every export uses it unless a test run asks
// for a faster one (x264_preset in app/media/tools.h).
inline constexpr std::string_view DEFAULT_X264_PRESET = "medium";

}  // namespace cvt::output

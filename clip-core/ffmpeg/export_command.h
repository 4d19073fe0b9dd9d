#pragma once
// The one FFmpeg command line every export ends in: inputs, the filter graph,
// the two mapped outputs, the encoder, fixed audio and progress arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg/encoder.h"

namespace cvt::ffmpeg {

struct CommandInput {
    std::vector<std::string> options;  // written before its "-i"
    std::string path;
};

std::vector<std::string> export_command(const std::vector<CommandInput>& inputs, const std::vector<std::string>& chains,
                                        const std::string& video_label, const std::string& audio_label,
                                        EncoderKind encoder, std::uint8_t quality, std::string_view x264_preset,
                                        const std::string& output_path);

// The graph text of an argument list made by export_command: the value after
// "-filter_complex", or empty.
std::string graph_of(const std::vector<std::string>& args);

}  // namespace cvt::ffmpeg

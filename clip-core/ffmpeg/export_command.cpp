/*
 * Puts the argument list together in the order FFmpeg needs: input options before their input,
 * then the graph, the mapped labels and the encoder settings, with the output path last so that
 * they apply to it.
 */
#include "ffmpeg/export_command.h"

namespace cvt::ffmpeg {

std::vector<std::string> export_command(const std::vector<CommandInput>& inputs, const std::vector<std::string>& chains,
                                        const std::string& video_label, const std::string& audio_label,
                                        EncoderKind encoder, std::uint8_t quality, std::string_view x264_preset,
                                        const std::string& output_path) {
    // -y overwrites an existing output instead of stopping to ask.
    std::vector<std::string> a{"-hide_banner", "-y"};
    for (const auto& in : inputs) {
        a.insert(a.end(), in.options.begin(), in.options.end());
        a.push_back("-i");
        a.push_back(in.path);
    }
    std::string graph;
    for (const auto& c : chains) {
        if (!graph.empty()) graph.push_back(';');
        graph += c;
    }
    a.push_back("-filter_complex");
    a.push_back(std::move(graph));
    a.insert(a.end(), {"-map", video_label, "-map", audio_label});
    const auto enc = encoder_args(encoder, quality, x264_preset);
    a.insert(a.end(), enc.begin(), enc.end());
    // Progress goes to standard output as key=value lines, and -nostats turns off the usual status
    // line.
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-progress", "pipe:1", "-nostats"});
    a.push_back(output_path);
    return a;
}

std::string graph_of(const std::vector<std::string>& args) {
    // Stopping one short of the end keeps args[i + 1] in range when the option is the last
    // argument.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-filter_complex") return args[i + 1];
    return {};
}

}  // namespace cvt::ffmpeg

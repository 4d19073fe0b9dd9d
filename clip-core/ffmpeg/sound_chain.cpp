#include "ffmpeg/sound_chain.h"

#include <fmt/format.h>

#include "ffmpeg/filter_text.h"

namespace cvt::ffmpeg {

std::string mix_chain(std::string_view inputs, std::size_t count, std::string_view out) {
    if (count == 1) return fmt::format("{}anull{}", inputs, out);
    return fmt::format("{}amix=inputs={}:normalize=0{}", inputs, count, out);
}

std::string silence_chain(std::uint64_t length_ms, std::string_view out) {
    return fmt::format("anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration={}{}", seconds_text(length_ms),
                       out);
}

std::string mute_and_level(std::vector<std::string>& chains, std::string audio, const output::AudioMix& mix,
                           const TimelineMap& to_output) {
    std::size_t n = 0;
    for (const auto& r : mix.mute_ranges)
        for (const auto& p : to_output(r.start_ms, r.end_ms)) {
            std::string out = fmt::format("[amute{}]", n++);
            chains.push_back(fmt::format("{}volume=enable='between(t,{},{})':volume=0{}", audio,
                                         seconds_text(p.start_ms), seconds_text(p.end_ms), out));
            audio = std::move(out);
        }
    // Loudness comes after the muted ranges: it hands out its last seconds
    // as one long frame, and a range is silenced frame by frame, so a
    // range near the end would otherwise stay audible.
    if (mix.normalize) {
        chains.push_back(fmt::format("{}loudnorm=I={}:TP=-1.5:LRA=11[anorm]", audio, float_text(mix.loudness_target)));
        audio = "[anorm]";
    }
    return audio;
}

}  // namespace cvt::ffmpeg

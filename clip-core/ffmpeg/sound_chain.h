#pragma once
// The sound chain both export graphs share: a piece's tracks mixed into one,
// silence where a piece has no sound, and after the cut the muted ranges
// silenced and the loudness levelled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/plan.h"
#include "project/segments.h"

namespace cvt::ffmpeg {

// The labelled track chains `inputs` (count of them) as one, labelled
// `out`: passed through for one, added up unnormalised for more.
std::string mix_chain(std::string_view inputs, std::size_t count, std::string_view out);

// Stereo silence of the given length, labelled `out`.
std::string silence_chain(std::uint64_t length_ms, std::string_view out);

using project::TimelineMap;

// Appends the mutes of mix (source ranges, placed through to_output) and
// then the loudness levelling to chains, starting from the label `audio`;
// answers the label of the result.
std::string mute_and_level(std::vector<std::string>& chains, std::string audio, const output::AudioMix& mix,
                           const TimelineMap& to_output);

}  // namespace cvt::ffmpeg

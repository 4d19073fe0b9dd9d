#pragma once
// The loudness envelope of a media file, read through FFmpeg as a stream.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace cvt::app::waveform {

// The scaled bucket peaks of the file's audio, or the user's sentence. Every
// failure that concerns the media itself (FFmpeg ending badly: a missing,
// unreadable file or one without sound) gives an empty list, not a sentence.
tl::expected<std::vector<float>, std::string> peaks_body(const std::string& path, std::uint64_t buckets);

}  // namespace cvt::app::waveform

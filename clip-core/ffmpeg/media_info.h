#pragma once
// What ffprobe's JSON answer says about a media file, reduced to what the
// editor uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/value.h"

namespace cvt::ffmpeg {

struct ProbedAudioTrack {
    std::uint32_t index = 0;  // among the audio streams, from 0
    std::string label;
};

struct MediaInfo {
    std::vector<ProbedAudioTrack> audio_tracks;
    std::uint64_t duration_ms = 0;  // 0 when unknown
    std::uint32_t width = 0;        // 0 when unknown
    std::uint32_t height = 0;
    std::uint32_t fps = 30;  // 1 to 240
};

// The longest material the editor accepts.
inline constexpr std::uint64_t kMaxMediaDurationMs = 86'400'000;

// "30000/1001" gives 30; anything unreadable or outside 1..240 gives 30.
std::uint32_t frame_rate_from_fraction(std::string_view text);

// One track per stream whose "codec_type" is "audio", in stream order; label
// from tags.title, else tags.handler_name, else (or when empty) "Pista N".
std::vector<ProbedAudioTrack> audio_stream_tracks(const json::Value& streams);

// The MediaInfo of ffprobe's "-print_format json -show_streams -show_format"
// output, or the user's sentence (unreadable JSON, no video, over 24 h).
tl::expected<MediaInfo, std::string> media_info_from_ffprobe(std::string_view json_text);

// {"width","height","duration_ms","fps","audio_tracks":[{"index","label"}]}.
std::string media_info_json(const MediaInfo& info);

}  // namespace cvt::ffmpeg

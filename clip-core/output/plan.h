#pragma once
// Export plans: a request turned into everything the filter-graph builders
// need, checked, with nothing left to look up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "output/encoder_kind.h"
#include "output/export_request.h"
#include "output/frames.h"
#include "output/layers.h"
#include "project/model.h"
#include "project/segments.h"

namespace cvt::output {

inline constexpr std::uint32_t CANVAS_WIDTH = 1080;
inline constexpr std::uint32_t CANVAS_HEIGHT = 1920;
inline constexpr std::uint64_t SEGMENT_FADE_MS = 15;
inline constexpr float LOUDNESS_TARGET = -14.0f;
inline constexpr std::string_view DEFAULT_OUTPUT_SIZE = "1080p";
using project::MAIN_SOURCE_ID;

// One audio stream of the source video as the export mixes it.
struct AudioTrack {
    std::string label;
    std::uint32_t index = 0;  // among the source's audio streams, from 0
    float gain_db = 0.0f;
    bool muted = false;
    bool operator==(const AudioTrack&) const = default;
};

struct AudioMix {
    std::vector<AudioTrack> tracks;
    std::vector<project::Segment> mute_ranges;  // sorted and merged
    float loudness_target = LOUDNESS_TARGET;    // LUFS
    bool normalize = true;

    static AudioMix make(std::vector<AudioTrack> tracks);
    bool operator==(const AudioMix&) const = default;
};

std::vector<std::reference_wrapper<const AudioTrack>> unmuted_tracks(const AudioMix& mix);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A single-clip export.
struct ExportPlan {
    std::string source_path;
    std::string output_path;
    std::vector<project::Segment> segments;  // checked kept segments
    std::vector<Layer> layers;
    Size source_size;
    Size canvas_size{CANVAS_WIDTH, CANVAS_HEIGHT};
    AudioMix audio;  // muted ranges in source milliseconds
    std::optional<std::string> captions_path;
    std::uint64_t segment_fade_ms = SEGMENT_FADE_MS;
    std::uint32_t fps = 30;
    bool blurred_background = false;
    EncoderKind encoder = EncoderKind::Libx264;
    std::uint8_t quality = 23;
    std::string x264_preset{DEFAULT_X264_PRESET};
    // The source's frames near the cuts, when the export looked them up:
    // a cut at a frame's boundary is written at that frame's own time.
    FrameTimes frames;
};

enum class SourceKind : std::uint8_t { Video = 0, Image = 1, Music = 2 };

struct OutputSource {
    std::string id;  // what an item's source id names
    std::string path;
    SourceKind kind = SourceKind::Video;
    bool operator==(const OutputSource&) const = default;
};

struct MusicPlan {
    std::string path;
    float gain_db = 0.0f;
    bool duck = false;
    bool operator==(const MusicPlan&) const = default;
};

// A project export. The tracks hold the item pieces on the montage timeline
// (the kept segments joined), scaled to the output size; stretches where no
// visible track has a piece are still in that timeline and are removed only
// by the graph (see output/timeline.h).
struct OutputPlan {
    std::vector<OutputSource> sources;  // FFmpeg input order
    std::vector<project::Track> tracks;
    std::string output_path;
    AudioMix audio;  // muted ranges on the montage timeline
    std::optional<std::string> captions_path;
    std::optional<MusicPlan> music;
    std::uint32_t width = CANVAS_WIDTH;
    std::uint32_t height = CANVAS_HEIGHT;
    std::uint32_t fps = 30;
    bool blurred_background = false;
    EncoderKind encoder = EncoderKind::Libx264;
    std::uint8_t quality = 23;
    std::string x264_preset{DEFAULT_X264_PRESET};
    // The main source's frames near the cuts, when the export looked them
    // up: each stretch of it begins with the frame the preview shows there.
    FrameTimes frames;
};

// The request's caption words as the caption builders take them.
std::vector<project::TranscriptWord> transcript_of(const std::vector<TranscriptionWordDto>& words);

// With the source's frames known, the kept segments and the muted ranges
// are cut at the frame boundaries the preview shows them at (FrameTimes).
tl::expected<ExportPlan, std::string> build_export_plan(const ExportRequest& request, std::string output_path,
                                                        EncoderKind encoder, FrameTimes frames = {});

// Whether a path names an existing regular file; the music is used only then.
using FileCheck = std::function<bool(const std::string& path)>;
bool is_regular_file(const std::string& path);

tl::expected<OutputPlan, std::string> compose_output(const ProjectExportRequest& request, std::string output_path,
                                                     EncoderKind encoder,
                                                     const FileCheck& music_exists = is_regular_file,
                                                     FrameTimes frames = {});

}  // namespace cvt::output

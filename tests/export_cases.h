/*
 * Builds the parts of an export (items, tracks, layers, audio tracks) and assembles them into two
 * kinds of plan. clip_plan lays layers over the segments of one source, while project_plan plays
 * tracks of items from a source list. Both write to "out.mp4" with one unmuted audio track at 0 dB
 * and normalization off, so cases differ just in what the caller passes. Video items and
 * project_plan are tied together by the source id "principal".
 */
#pragma once
// Export plans shared by the golden-text tests and the real FFmpeg runs:
// the same plan is checked as text and then run.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/plan.h"

namespace cvt::test {

using project::Item;
using project::Rect;
using project::Track;

inline Item video_item(std::string id, std::uint64_t start, std::uint64_t duration, Rect dest,
                       std::optional<Rect> source = std::nullopt, std::uint64_t source_in = 0, float speed = 1.0f,
                       bool contain = false) {
    Item it;
    it.id = std::move(id);
    // The id must stay equal to the one project_plan gives its source, since that is how the item
    // names its video.
    it.kind = project::VideoKind{"principal", source_in};
    it.start_ms = start;
    it.duration_ms = duration;
    it.dest = dest;
    it.source_rect = source;
    it.speed = speed;
    it.fit_contain = contain;
    return it;
}

inline Item image_item(std::string id, std::string source, std::uint64_t start, std::uint64_t duration, Rect dest,
                       bool contain = false) {
    Item it;
    it.id = std::move(id);
    // An image carries its own source string, unlike a video item, which holds a fixed id.
    it.kind = project::ImageKind{std::move(source)};
    it.start_ms = start;
    it.duration_ms = duration;
    it.dest = dest;
    it.fit_contain = contain;
    return it;
}

inline Item title_item(std::string id, std::string text, std::optional<std::string> font, std::uint64_t start,
                       std::uint64_t duration, Rect dest, std::uint32_t size = 96, std::uint32_t colour = 0xFFFFFF) {
    Item it;
    it.id = std::move(id);
    it.kind = project::TextKind{std::move(text), std::move(font), size, colour};
    it.start_ms = start;
    it.duration_ms = duration;
    it.dest = dest;
    return it;
}

inline Track track(std::vector<Item> items, bool visible = true) { return Track{std::move(items), visible}; }

inline output::AudioTrack audio_track(std::uint32_t index, float gain_db = 0.0f, bool muted = false) {
    // The index counts from zero and the label from one: audio_track(0) is "Pista 1" with index 0.
    return output::AudioTrack{"Pista " + std::to_string(index + 1), index, gain_db, muted};
}

// The whole 1920x1080 frame covering the vertical canvas.
inline const Rect kFullSource{0, 0, 1920, 1080};
inline const Rect kFullCanvas{0, 0, 1080, 1920};
// The camera corner of a stream and the middle of the gameplay, stacked.
inline const Rect kCamSource{1440, 0, 480, 270};
// Scaling 480x270 to a width of 1080 gives a height of 607.5, rounded up to 608.
inline const Rect kCamDest{0, 0, 1080, 608};
inline const Rect kGameSource{240, 0, 1440, 1080};
// Starts at y 608, where the camera ends, and fills the rest of the canvas: 608 + 1312 = 1920.
inline const Rect kGameDest{0, 608, 1080, 1312};

inline output::ExportPlan clip_plan(std::string source, std::vector<project::Segment> segments,
                                    std::vector<output::Layer> layers, std::uint32_t fps = 30) {
    output::ExportPlan p;
    p.source_path = std::move(source);
    p.output_path = "out.mp4";
    p.segments = std::move(segments);
    p.layers = std::move(layers);
    p.source_size = {1920, 1080};
    p.audio = output::AudioMix::make({audio_track(0)});
    // Set after make, which replaces the whole audio value and would undo an earlier assignment.
    p.audio.normalize = false;
    p.fps = fps;
    return p;
}

inline output::Layer layer(std::string id, Rect source, Rect dest, std::uint32_t z = 0, bool visible = true) {
    // The id is given twice, so the layer's first two fields hold the same text.
    return output::Layer{id, id, source, dest, z, visible};
}

inline output::OutputPlan project_plan(std::string source, std::vector<Track> tracks, std::uint32_t fps = 30) {
    output::OutputPlan p;
    p.sources.push_back(output::OutputSource{"principal", std::move(source), output::SourceKind::Video});
    p.tracks = std::move(tracks);
    p.output_path = "out.mp4";
    p.audio = output::AudioMix::make({audio_track(0)});
    p.audio.normalize = false;
    p.fps = fps;
    return p;
}

}  // namespace cvt::test

#pragma once
// From per-frame faces to the camera rectangle: faces scaled to the source,
// joined over time into tracks, steady and present tracks turned into crops
// of the source's own shape.

#include <cstdint>
#include <optional>
#include <vector>

#include "project/model.h"
#include "webcam/face.h"

namespace cvt::webcam {

struct TrackOptions {
    std::uint64_t max_gap_ms = 2000;
    float min_score = 0.6f;
    float max_jump = 0.6f;  // a fraction of the joining face's width
};

struct CropOptions {
    std::uint64_t max_results = 3;
    float min_coverage = 0.5f;
    float max_jitter = 0.05f;  // a fraction of the source width
    float height_factor = 2.5f;
};

// One face over time: never empty, in time order.
using FaceTrack = std::vector<FaceDetection>;

struct WebcamCandidate {
    project::Rect rect;
    project::Rect face;
    float coverage = 0.0f;
    float jitter = 0.0f;
};

// From 640x360 frame pixels to a W x H source (a source that is not 16:9 was
// stretched by FFmpeg, hence two factors).
std::vector<FaceDetection> scale_detections(const std::vector<FaceDetection>& detections, std::uint32_t width,
                                            std::uint32_t height);

std::vector<FaceTrack> group_detections(const std::vector<FaceDetection>& detections, const TrackOptions& options = {});

project::Rect mean_box(const FaceTrack& track);

// None when the track is present in too few frames or moves too much.
// Needs width >= 1 and height >= 1.
std::optional<WebcamCandidate> crop_for_track(const FaceTrack& track, std::uint64_t frames, std::uint32_t width,
                                              std::uint32_t height, const CropOptions& options = {});

// Most present first, at most max_results.
std::vector<WebcamCandidate> webcam_candidates(const std::vector<FaceTrack>& tracks, std::uint32_t width,
                                               std::uint32_t height, std::uint64_t frames,
                                               const CropOptions& options = {});

}  // namespace cvt::webcam

#pragma once
// Where the streamer's camera sits: faces found in frames FFmpeg samples
// from the video, joined into steady tracks, turned into crop proposals.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "project/model.h"
#include "webcam/face.h"

namespace cvt::app::webcam {

inline constexpr const char* kNoDetectorText =
    "Falta el detector de caras en vendor/onnx; ejecuta scripts/setup-onnx.sh";
inline constexpr const char* kNoSizeText =
    "El tamaño del vídeo no es válido: el ancho y el alto deben ser mayores que 0.";

// The folders that may hold the detector, in the order they are tried: the
// resource folder and the executable's folder, each joined with vendor/onnx.
// The working folder is never looked at: a library planted there would be
// loaded into the process.
std::vector<std::filesystem::path> detector_candidates(const App& app);
// The first candidate holding both the runtime and the model as regular files.
std::optional<std::filesystem::path> find_detector_folder(const std::vector<std::filesystem::path>& candidates);

struct FaceScan {
    std::vector<cvt::webcam::FaceDetection> detections;  // 640x360 frame pixels, frame order
    std::uint64_t frames = 0;                            // sampled frames, with or without faces
};

// Every face of every frame sampled at two per second, or the sentence the
// user reads.
tl::expected<FaceScan, std::string> detect_faces(const App& app, const std::string& video_path);

struct WebcamProposal {
    project::Rect rect;
    project::Rect face_rect;
    float coverage = 0.0f;
};

// Up to three proposed camera crops in source pixels, most present first.
tl::expected<std::vector<WebcamProposal>, std::string> detect_webcam_candidates(const App& app,
                                                                                const std::string& video_path,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height);

// The command's answer: [{"rect":..,"face_rect":..,"coverage":..}, ...].
std::string write_proposals(const std::vector<WebcamProposal>& proposals);

}  // namespace cvt::app::webcam

#pragma once
// YuNet through ONNX Runtime. The runtime library and its environment are
// loaded once per process and shared; each detector owns its session and
// its input buffer, so detectors on different threads do not meet.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "webcam/detector_error.h"
#include "webcam/face.h"

namespace cvt::webcam {

inline constexpr const char* kRuntimeFileName = "libonnxruntime.so";
inline constexpr const char* kModelFileName = "face_detection_yunet_2023mar.onnx";

class FaceDetector {
public:
    // Loads the runtime from the folder (once per process: a later folder
    // still uses the library first loaded) and a session from its model.
    static tl::expected<FaceDetector, DetectorError> open(const std::filesystem::path& folder);

    FaceDetector(FaceDetector&&) noexcept;
    FaceDetector& operator=(FaceDetector&&) noexcept;
    ~FaceDetector();

    // One frame of packed RGB, 640x360: the faces, best score first.
    tl::expected<std::vector<webcam::FaceBox>, DetectorError> detect(std::span<const std::uint8_t> frame);

    float score_threshold = webcam::kScoreThreshold;
    float nms_threshold = webcam::kNmsThreshold;

    struct Session;

private:
    explicit FaceDetector(std::unique_ptr<Session> s);
    std::unique_ptr<Session> session_;
};

// The version text of the loaded runtime ("1.31.1"), empty before the first
// successful open.
std::string loaded_runtime_version();

}  // namespace cvt::webcam

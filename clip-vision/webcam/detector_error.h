/*
 * Carries a face detector failure as a kind to branch on and a finished Spanish sentence; each
 * factory pairs one kind with its wording, so callers pass only the detail.
 */
#pragma once
// The detector's error; its message is the sentence the user reads.

#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace cvt::webcam {

struct DetectorError {
    enum class Kind { Prepare, FrameSize, Detection };
    Kind kind = Kind::Detection;
    std::string message;

    static DetectorError prepare(const std::string& text) {
        return {Kind::Prepare, fmt::format("no se pudo preparar el detector: {}", text)};
    }
    // Both arguments are byte counts, so swapping them would still compile.
    static DetectorError frame_size(std::size_t actual, std::size_t expected) {
        return {Kind::FrameSize, fmt::format("el fotograma mide {} bytes y debería medir {}", actual, expected)};
    }
    static DetectorError detection(const std::string& text) {
        return {Kind::Detection, fmt::format("la detección falló: {}", text)};
    }
};

}  // namespace cvt::webcam

#pragma once
// The editor with the face-detection files laid out beside it, and the test
// photograph of a face, for the tests that find faces.

#include <filesystem>

namespace cvt::test {

inline const std::filesystem::path kFaceEditorExe = CVT_EXE;
inline const std::filesystem::path kAstronautPhoto =
    std::filesystem::path(CVT_TESTS_DIR) / "fixtures" / "astronaut.png";
inline const std::filesystem::path kDetectorFolder = kFaceEditorExe.parent_path() / "vendor" / "onnx";

}  // namespace cvt::test

// Where the face detector's runtime and model are looked for.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app.h"
#include "webcam/detect.h"

namespace cvt::app::webcam {
namespace {
namespace fs = std::filesystem;

// Checks which folder is chosen for the face detector and which folders are offered for that
// choice, and also how crop proposals are written as JSON. Each folder test builds real trees
// under a fresh temporary directory, fills them with one-byte files and hands the paths to the
// functions under test. The second one also moves the process's working folder for a moment and
// puts it back.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/cvt-detector-XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array.
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

void full_folder(const fs::path& dir) {
    touch(dir / "libonnxruntime.so");
    touch(dir / "face_detection_yunet_2023mar.onnx");
}

TEST(WebcamDetectorFolder, FirstCandidateWithBothRegularFiles) {
    TempDir t;
    const fs::path only_model = t.path / "a", dir_named_lib = t.path / "b", full = t.path / "c", later = t.path / "d";
    touch(only_model / "face_detection_yunet_2023mar.onnx");
    // A directory under the library's name: a plain existence check would accept this folder.
    fs::create_directories(dir_named_lib / "libonnxruntime.so");
    touch(dir_named_lib / "face_detection_yunet_2023mar.onnx");
    full_folder(full);
    full_folder(later);
    EXPECT_EQ(find_detector_folder({only_model, dir_named_lib, full, later}), full);
    EXPECT_EQ(find_detector_folder({only_model, dir_named_lib, t.path / "missing"}), std::nullopt);
    EXPECT_EQ(find_detector_folder({}), std::nullopt);
}

TEST(WebcamDetectorFolder, NeverTheWorkingFolderOrItsParent) {
    TempDir t;
    full_folder(t.path / "vendor" / "onnx");
    full_folder(t.path / "work" / "vendor" / "onnx");
    fs::create_directories(t.path / "work");
    const fs::path before = fs::current_path();
    fs::current_path(t.path / "work");
    App app(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}), [](auto, const auto&) {});
    const auto candidates = detector_candidates(app);
    // Restored before the first ASSERT, which may return early and leave later tests in a deleted
    // folder.
    fs::current_path(before);
    // An empty list would pass the loop unchecked and make back() undefined.
    ASSERT_FALSE(candidates.empty());
    for (const fs::path& c : candidates) {
        EXPECT_EQ(c.filename(), "onnx");
        EXPECT_NE(c.parent_path().parent_path(), t.path / "work");
        EXPECT_NE(c.parent_path().parent_path(), t.path);
    }
    EXPECT_EQ(candidates.back(), fs::read_symlink("/proc/self/exe").parent_path() / "vendor" / "onnx");
}

// The proposals as the page reads them: keys in this order, the coverage
// as the shortest text that reads back as the same 32-bit float.
TEST(WebcamProposals, AnswerText) {
    EXPECT_EQ(write_proposals({}), "[]");
    const std::vector<WebcamProposal> two = {
        {project::Rect{-4, 10, 640, 360}, project::Rect{100, 50, 80, 80}, 0.75f},
        {project::Rect{0, 0, 2, 2}, project::Rect{1, 1, 1, 1}, 1.0f / 3.0f},
    };
    EXPECT_EQ(
        write_proposals(two),
        R"([{"rect":{"x":-4,"y":10,"width":640,"height":360},"face_rect":{"x":100,"y":50,"width":80,"height":80},"coverage":0.75},)"
        R"({"rect":{"x":0,"y":0,"width":2,"height":2},"face_rect":{"x":1,"y":1,"width":1,"height":1},"coverage":0.33333334}])");
}

}  // namespace
}  // namespace cvt::app::webcam

// Face detection end to end: the real ONNX Runtime and YuNet model laid out
// by the build, real FFmpeg, the astronaut photograph placed in a stream
// frame as a streamer's camera.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "face_fixture.h"
#include "media/tools.h"
#include "support/requirements.h"
#include "support/shared_media.h"
#include "testbed/run_process.h"
#include "webcam/face_detector.h"
#include "webcam/frame_pipe.h"
#include "webcam/detect.h"

namespace {
namespace fs = std::filesystem;

using cvt::test::ProcessResult;

// Runs a program with an argument vector, in `cwd` when given.
ProcessResult run_webcam(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    // The empty second argument adds no environment entries, so the argument vector and the
    // working folder are all that varies between calls.
    return cvt::test::run_process(argv, {}, cwd);
}

// Where the astronaut sits in the 1920x1080 stream frame.
constexpr int kCamX = 1580, kCamY = 40, kCamSide = 300;

// The temporary folder and its clips are made once and shared by the suite. Tests that need files
// of their own put them in separate subfolders (`bad-model`, `planted`, `fake-runtime`), so the
// shared clips stay as they were made and the tests can run in any order.
class Webcam : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/cvt-webcam-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Three seconds of a game-like moving pattern with the camera in the top-right corner.
        ASSERT_TRUE(cvt::test::shared_ffmpeg_output(
            {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=3", "-i", cvt::test::kAstronautPhoto.string(),
             "-filter_complex",
             "[1:v]scale=300:300[c];[0:v][c]overlay=" + std::to_string(kCamX) + ":" + std::to_string(kCamY), "-c:v",
             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
            dir_ / "face.mp4"));
        // The same moving pattern without the photograph, so a proposal here could only come from
        // the pattern itself.
        ASSERT_TRUE(cvt::test::shared_ffmpeg_output({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=10:d=2", "-c:v",
                                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                                                    dir_ / "noface.mp4"));
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a test reads it. The file exists under a video's name, which gets it past a check
        // for a missing file and on to FFmpeg.
        std::ofstream(dir_ / "not-a-video.mp4") << "hola";
    }
    static void TearDownTestSuite() {
        // With an error code remove_all does not throw, so a folder that cannot be deleted does
        // not fail the suite.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override {
        // Checked before each test, but only after SetUpTestSuite has already made the clips.
        CVT_REQUIRE(fs::is_regular_file(cvt::test::kDetectorFolder / "libonnxruntime.so") &&
                        fs::is_regular_file(cvt::test::kDetectorFolder / cvt::webcam::kModelFileName),
                    "the face detector in " << cvt::test::kDetectorFolder.string()
                                            << " (libonnxruntime.so and the YuNet model; the build lays them out "
                                               "from node_modules/onnxruntime-node and models/)");
    }
    // Runs the editor's `propose_webcam` command in a process of its own. The size is passed
    // separately from the video, which lets a test declare a size the file does not have, such as
    // a width of 0.
    static ProcessResult propose(const fs::path& video, unsigned w = 1920, unsigned h = 1080,
                                 const fs::path& exe = cvt::test::kFaceEditorExe, const fs::path& cwd = {}) {
        nlohmann::json args{{"sourcePath", video.string()}, {"sourceWidth", w}, {"sourceHeight", h}};
        return run_webcam({exe.string(), "invoke", "propose_webcam", args.dump()}, cwd);
    }
    // A copy of the executable in a folder of its own, with vendor/onnx as given.
    static fs::path lone_exe(const std::string& name) {
        // The extra `bin` level leaves room beside it for a working folder and a `vendor` folder
        // that are not next to the executable.
        const fs::path bin = dir_ / name / "bin";
        fs::create_directories(bin);
        fs::copy_file(cvt::test::kFaceEditorExe, bin / "corvanta-clip", fs::copy_options::overwrite_existing);
        return bin / "corvanta-clip";
    }
    // Static because SetUpTestSuite has no fixture object and each test gets a new one.
    static inline fs::path dir_;
};

TEST_F(Webcam, DetectorFindsTheCameraFaceInEverySampledFrame) {
    auto detector = cvt::webcam::FaceDetector::open(cvt::test::kDetectorFolder);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    EXPECT_GE(cvt::webcam::loaded_runtime_version(), std::string("1.17"));
    auto ffmpeg = cvt::app::media::locate_tool("ffmpeg");
    ASSERT_TRUE(ffmpeg.has_value());

    std::vector<std::vector<cvt::webcam::FaceBox>> frames;
    // A failed ASSERT inside the lambda returns from the lambda alone, not from the test. That
    // frame is then absent from `frames`, and the count below fails as well.
    auto end = cvt::app::webcam::stream_frames(*ffmpeg, (dir_ / "face.mp4").string(), [&](auto frame) {
        auto faces = detector->detect(frame);
        ASSERT_TRUE(faces.has_value()) << faces.error().message;
        frames.push_back(*faces);
    });
    ASSERT_TRUE(end.has_value()) << end.error();
    EXPECT_TRUE(end->success);
    EXPECT_EQ(end->frames, 6u);  // two a second for three seconds
    // Without this the loop below would pass on an empty list.
    ASSERT_EQ(frames.size(), 6u);
    for (const auto& faces : frames) {
        ASSERT_FALSE(faces.empty());
        const auto& f = faces.front();
        EXPECT_GT(f.score, 0.85f);
        // The face's centre inside the camera square, in 640x360 frame pixels.
        const double cx = static_cast<double>(f.x) + f.width / 2.0, cy = static_cast<double>(f.y) + f.height / 2.0;
        // The 1920x1080 picture is sampled at 640x360, a third on each side, so the camera spans
        // 1580/3 to 1880/3, about 527 to 627 across, and about 13 to 113 down.
        EXPECT_GT(cx, kCamX / 3.0);
        EXPECT_LT(cx, (kCamX + kCamSide) / 3.0);
        EXPECT_GT(cy, kCamY / 3.0);
        EXPECT_LT(cy, (kCamY + kCamSide) / 3.0);
        EXPECT_GT(f.width, 10u);
        // The whole camera square is 300/3 = 100 pixels wide here, so a face has to be narrower.
        EXPECT_LT(f.width, 100u);
        // Best score first, ties allowed; this is what makes `front()` above the strongest face.
        for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_GE(faces[i - 1].score, faces[i].score);
    }
}

TEST_F(Webcam, DetectorRefusesAFrameOfTheWrongLength) {
    auto detector = cvt::webcam::FaceDetector::open(cvt::test::kDetectorFolder);
    ASSERT_TRUE(detector.has_value()) << detector.error().message;
    // One byte short of 640 x 360 x 3 = 691200.
    std::vector<std::uint8_t> frame(691199, 0);
    auto r = detector->detect(frame);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "el fotograma mide 691199 bytes y debería medir 691200");
    // A blank frame of the right length has no face.
    frame.push_back(0);
    // The same detector is used again, so a refused frame must not spoil it for the next one.
    auto blank = detector->detect(frame);
    ASSERT_TRUE(blank.has_value()) << blank.error().message;
    EXPECT_TRUE(blank->empty());
}

TEST_F(Webcam, AnUnreadableModelFailsToPrepare) {
    const fs::path folder = dir_ / "bad-model";
    fs::create_directories(folder);
    // The library is the real one, which leaves the model as the only cause of failure.
    fs::create_symlink(cvt::test::kDetectorFolder / "libonnxruntime.so", folder / "libonnxruntime.so");
    std::ofstream(folder / "face_detection_yunet_2023mar.onnx") << "no es un modelo";
    auto detector = cvt::webcam::FaceDetector::open(folder);
    ASSERT_FALSE(detector.has_value());
    // `rfind` from position 0 yields 0 only when the text starts with the prefix; what follows it
    // is left open.
    EXPECT_EQ(detector.error().message.rfind("no se pudo preparar el detector: ", 0), 0u) << detector.error().message;
}

TEST_F(Webcam, ProposesARectangleAroundTheCamera) {
    auto r = propose(dir_ / "face.mp4");
    ASSERT_EQ(r.code, 0) << r.err;
    auto answer = nlohmann::json::parse(r.out);
    ASSERT_EQ(answer.size(), 1u) << r.out;
    const auto& p = answer[0];
    EXPECT_EQ(p.size(), 3u);
    // Compared on the raw output, since parsing drops white space and the parsed object sorts its
    // keys, which would put `coverage` first.
    EXPECT_EQ(r.out.substr(0, 10), "[{\"rect\":{") << "keys in order, no white space";
    EXPECT_EQ(p["coverage"], 1.0);
    const auto& face = p["face_rect"];
    const auto& rect = p["rect"];
    const int fx = face["x"].get<int>(), fy = face["y"].get<int>();
    const int fw = face["width"].get<int>(), fh = face["height"].get<int>();
    const int rx = rect["x"].get<int>(), ry = rect["y"].get<int>();
    const int rw = rect["width"].get<int>(), rh = rect["height"].get<int>();
    // The face lies in the camera square, and the crop around it.
    EXPECT_GE(fx, kCamX);
    EXPECT_LE(fx + fw, kCamX + kCamSide);
    EXPECT_GE(fy, kCamY);
    EXPECT_LE(fy + fh, kCamY + kCamSide);
    EXPECT_LE(rx, fx);
    EXPECT_LE(ry, fy);
    EXPECT_GE(rx + rw, fx + fw);
    EXPECT_GE(ry + rh, fy + fh);
    // The camera ends at 1880, only 40 pixels from the right edge, so a wide crop centred on the
    // face could run off the picture.
    EXPECT_LE(rx + rw, 1920);
    EXPECT_NEAR(static_cast<double>(rw) / rh, 16.0 / 9.0, 0.01);
    // A face 80 high gives a crop about 200 high and, at 16:9, about 356 wide. The tolerances
    // leave room for rounding to whole pixels.
    EXPECT_NEAR(rh, 2.5 * fh, 1.0);
}

TEST_F(Webcam, AVideoWithoutAFaceProposesNothing) {
    auto r = propose(dir_ / "noface.mp4");
    ASSERT_EQ(r.code, 0) << r.err;
    // Finding no face is a success with an empty list, not an error.
    EXPECT_EQ(r.out, "[]\n");
}

TEST_F(Webcam, Refusals) {
    struct Case {
        const char* what;
        fs::path video;
        unsigned w, h;
        std::string text;
    };
    const std::string size_text = "El tamaño del vídeo no es válido: el ancho y el alto deben ser mayores que 0.";
    const Case cases[] = {
        {"a missing file", dir_ / "nada.mp4", 1920, 1080, "El archivo no existe: " + (dir_ / "nada.mp4").string()},
        {"a file FFmpeg cannot read", dir_ / "not-a-video.mp4", 1920, 1080,
         "FFmpeg no pudo leer el vídeo para buscar caras"},
        {"a width of 0", dir_ / "face.mp4", 0, 1080, size_text},
        {"a height of 0", dir_ / "face.mp4", 1920, 0, size_text},
    };
    for (const Case& c : cases) {
        auto r = propose(c.video, c.w, c.h);
        EXPECT_EQ(r.code, 1) << c.what;
        // Only the last line of the error output has to match, so other lines may come before it.
        EXPECT_EQ(r.last_err_line(), c.text) << c.what;
    }
}

TEST_F(Webcam, DetectorFilesInTheWorkingFolderAreNotLoaded) {
    const fs::path exe = lone_exe("planted");
    // Both files where the working folder and its parent would offer them.
    const fs::path work = dir_ / "planted" / "work";
    // The second folder is above the executable's `bin` as well as above the working folder, so
    // the test also shows that the search does not climb from the executable.
    for (const fs::path& d : {work / "vendor" / "onnx", dir_ / "planted" / "vendor" / "onnx"}) {
        fs::create_directories(d);
        // Links to the real files: had either folder been used, the detector would have opened and
        // the message below would not appear.
        fs::create_symlink(cvt::test::kDetectorFolder / "libonnxruntime.so", d / "libonnxruntime.so");
        fs::create_symlink(cvt::test::kDetectorFolder / "face_detection_yunet_2023mar.onnx",
                           d / "face_detection_yunet_2023mar.onnx");
    }
    const std::string text = "Falta el detector de caras en vendor/onnx; ejecuta scripts/setup-onnx.sh";
    auto r = propose(dir_ / "face.mp4", 1920, 1080, exe, work);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line(), text);
    // With the video missing too, the detector's absence is what is reported.
    r = propose(dir_ / "nada.mp4", 1920, 1080, exe, work);
    EXPECT_EQ(r.last_err_line(), text);
}

TEST_F(Webcam, ALibraryThatIsNotTheRuntimeFailsToPrepare) {
    const fs::path exe = lone_exe("fake-runtime");
    // Beside the executable, where the detector is looked for. Both files exist, so the failure
    // comes from loading the library and not from the missing-detector check.
    const fs::path onnx = exe.parent_path() / "vendor" / "onnx";
    fs::create_directories(onnx);
    std::ofstream(onnx / "libonnxruntime.so") << "no es una biblioteca";
    fs::create_symlink(cvt::test::kDetectorFolder / "face_detection_yunet_2023mar.onnx",
                       onnx / "face_detection_yunet_2023mar.onnx");
    auto r = propose(dir_ / "face.mp4", 1920, 1080, exe);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line().rfind("no se pudo preparar el detector: ", 0), 0u) << r.err;
}

}  // namespace

// Time of one YuNet detection on a 640x360 stream frame with the camera face
// in a corner, through the runtime laid out in vendor/onnx by the build.
// For the one-core figure run it pinned: taskset -c 0 bench/webcam_detect_bench

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/process.h"
#include "testbed/read_file.h"
#include "webcam/face_detector.h"
#include "webcam/decode.h"

namespace {
namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path();

// One frame as FFmpeg hands it to the detector: the astronaut in the top-right
// corner of a 1920x1080 test pattern, scaled to 640x360 RGB.
std::vector<std::uint8_t> corner_camera_frame() {
    const fs::path out = fs::temp_directory_path() / ("cvt-bench-frame-" + std::to_string(getpid()) + ".rgb");
    const std::string png = (kSourceDir / "tests" / "fixtures" / "astronaut.png").string();
    const std::vector<std::string> args = {"-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc2=s=1920x1080:d=1",
                                           "-i",
                                           png,
                                           "-filter_complex",
                                           "[1:v]scale=300:300[c];[0:v][c]overlay=1580:40,scale=640:360",
                                           "-frames:v",
                                           "1",
                                           "-f",
                                           "rawvideo",
                                           "-pix_fmt",
                                           "rgb24",
                                           out.string()};
    if (!cvt::platform::run_captured("ffmpeg", args)) return {};
    const std::string raw = cvt::test::slurp(out);
    std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    fs::remove(out);
    return bytes;
}

fs::path detector_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vendor" / "onnx"; }

void BM_DetectFrame(benchmark::State& state) {
    auto detector = cvt::webcam::FaceDetector::open(detector_dir());
    if (!detector) {
        state.SkipWithError(detector.error().message.c_str());
        return;
    }
    const auto frame = corner_camera_frame();
    if (frame.size() != cvt::webcam::kFrameBytes) {
        state.SkipWithError("ffmpeg did not give a frame");
        return;
    }
    std::size_t faces = 0;
    for (auto _ : state) {
        auto r = detector->detect(frame);
        faces = r ? r->size() : 0;
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DetectFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The decoding and suppression alone, on the heads of a frame with no face.
void BM_DecodeSilentHeads(benchmark::State& state) {
    std::vector<float> cls(6400, 0.01f), obj(6400, 0.5f), bbox(4 * 6400, 0.0f);
    for (auto _ : state) {
        auto r = cvt::webcam::decode_stride(8, cls, obj, bbox);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DecodeSilentHeads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

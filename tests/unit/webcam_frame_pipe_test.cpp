// Frames streamed from FFmpeg's output: whole frames only, in order, and
// FFmpeg's exit judged after the stream ends. A stand-in writes the bytes.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "webcam/frame_pipe.h"
#include "webcam/face.h"

namespace cvt::app::webcam {
namespace {
namespace fs = std::filesystem;

// Runs the frame reader against a shell script in FFmpeg's place, so that the byte count and the
// exit status are known exactly. Each case writes its script into a fresh folder, streams it
// through a callback that checks and counts frames, then compares that count with the reader's own
// report. The argument vector and a failed start need no script.
struct StandIn {
    explicit StandIn(const std::string& body) {
        char tmpl[] = "/tmp/cvt-frames-XXXXXX";
        dir = mkdtemp(tmpl);
        program = dir / "ffmpeg";
        // The temporary stream closes at the end of this statement; Linux refuses to run a file
        // still open for writing.
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
        chmod(program.c_str(), 0755);
    }
    ~StandIn() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, program;
};

TEST(WebcamFramePipe, WholeFramesOnlyAndTheExitStatus) {
    struct Case {
        const char* what;
        std::string body;
        std::uint64_t frames;
        bool success;
    };
    // A frame is 640 x 360 x 3 = 691200 bytes. The second body is one byte short of twice that, so
    // one frame is delivered and the other 691199 bytes are dropped without an error.
    const Case cases[] = {
        {"one byte short of a frame", "head -c 691199 /dev/zero", 0, true},
        {"one byte short of two frames", "head -c 1382399 /dev/zero", 1, true},
        {"three whole frames", "head -c 2073600 /dev/zero", 3, true},
        {"frames, then a failure", "head -c 691200 /dev/zero; exit 1", 1, false},
    };
    for (const Case& c : cases) {
        StandIn ffmpeg(c.body);
        std::uint64_t seen = 0;
        auto end = stream_frames(ffmpeg.program.string(), "/no/matter.mp4", [&](std::span<const std::uint8_t> f) {
            EXPECT_EQ(f.size(), cvt::webcam::kFrameBytes);
            ++seen;
        });
        ASSERT_TRUE(end.has_value()) << c.what << ": " << end.error();
        EXPECT_EQ(end->frames, c.frames) << c.what;
        EXPECT_EQ(seen, c.frames) << c.what;
        EXPECT_EQ(end->success, c.success) << c.what;
    }
    static_assert(cvt::webcam::frame_time_ms(2) == 1000, "the third frame is at 1000 ms");
}

TEST(WebcamFramePipe, FfmpegArgumentVector) {
    EXPECT_EQ(frame_args("/v/mi vídeo.mp4"),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-i", "/v/mi vídeo.mp4", "-an", "-vf",
                                        "fps=2/1,scale=640:360", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}));
}

TEST(WebcamFramePipe, AProgramThatCannotStartIsAnError) {
    // A program that ran and exited with 1 still gives a value, with success false; the error is
    // for one that never ran.
    auto end = stream_frames("/no/such/ffmpeg", "/v.mp4", [](auto) {});
    EXPECT_FALSE(end.has_value());
}

}  // namespace
}  // namespace cvt::app::webcam

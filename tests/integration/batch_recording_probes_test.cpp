// The probe a batch keeps of the recording its clips are cut from: answered
// again only while the file has the size and modification time it was
// probed with.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "batch/clip.h"
#include "batch_support.h"
#include "host_process.h"

namespace fs = std::filesystem;
using namespace cvt::test;

TEST(BatchRecordingProbes, AFileChangedSinceItsProbeIsProbedAgain) {
    CVT_REQUIRE(have_program("ffmpeg"), "ffmpeg (not on the PATH)");
    CVT_REQUIRE(have_program("ffprobe"), "ffprobe (not on the PATH)");
    const fs::path dir = fresh_dir("batch-recording-probes");
    const fs::path video = dir / "directo.mp4";
    ASSERT_TRUE(make_recording(video, RecordingShape{.seconds = 3, .size = "320x180"}));
    struct stat made {};
    ASSERT_EQ(::stat(video.c_str(), &made), 0);

    cvt::app::batch::RecordingProbes probes;
    auto first = probes.probe(video.string());
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_NEAR(static_cast<double>(first->duration_ms), 3000.0, 100.0);
    EXPECT_EQ(first->width, 320u);

    // Same size and time, other bytes: the kept probe answers.
    const auto size = fs::file_size(video);
    std::ofstream(video, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
    const timespec times[2] = {made.st_atim, made.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
    auto kept = probes.probe(video.string());
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->duration_ms, first->duration_ms);

    // A new modification time: FFprobe reads the zeros and refuses them.
    const timespec later[2] = {made.st_atim, {made.st_mtim.tv_sec + 5, made.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), later, 0), 0);
    EXPECT_FALSE(probes.probe(video.string()).has_value());

    fs::remove(video);
    EXPECT_FALSE(probes.probe(video.string()).has_value());
    fs::remove_all(dir);
}

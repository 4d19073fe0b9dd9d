// The default caption style burned in by real FFmpeg (libass): a cue of the
// default rhythm's longest kind wraps inside the frame, as the preview's
// caption layer does, instead of running off both edges.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captions/ass.h"
#include "captions/cues.h"
#include "platform/process.h"
#include "support/requirements.h"

namespace fs = std::filesystem;
using namespace cvt;

TEST(CaptionBurn, DefaultStyleWrapsInsideTheFrame) {
    CVT_REQUIRE(test::have_program("ffmpeg"), "FFmpeg (ffmpeg on the PATH)");
    const fs::path dir = fs::temp_directory_path() / ("cvt-caption-burn-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ass = dir / "cue.ass";
    // At most 4 words and 28 characters: one cue under the default rhythm.
    const std::vector<project::TranscriptWord> words{
        {"hola", 0, 400}, {"a", 400, 600}, {"todos,", 600, 1000}, {"bienvenidos", 1000, 1800}};
    const auto cues = captions::group_words(words, captions::clamp_caption_options(std::nullopt));
    ASSERT_EQ(cues.size(), 1u);
    std::ofstream(ass) << captions::build_caption_ass(cues, captions::default_caption_style());

    // The frame while the last word is spoken, as grey levels.
    constexpr int kW = 1080, kH = 1920;
    const auto r = platform::run_captured(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=1080x1920:r=10:d=2", "-vf",
                   "subtitles=filename=" + ass.string() + ",select=eq(n\\,15),format=gray", "-frames:v", "1", "-f",
                   "rawvideo", "-"});
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    ASSERT_EQ(r->out.size(), std::size_t{kW} * kH);
    auto lit = [&](int x, int y) { return static_cast<std::uint8_t>(r->out[std::size_t(y) * kW + x]) > 60; };

    // Nothing within 40 px of either side.
    int near_edge = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 40; ++x) near_edge += lit(x, y) + lit(kW - 1 - x, y);
    EXPECT_EQ(near_edge, 0);

    // Two bands of lit rows: two lines.
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < kH; ++y) {
        bool any = false;
        for (int x = 0; x < kW && !any; ++x) any = lit(x, y);
        if (!any) continue;
        if (!bands.empty() && y - bands.back().second <= 4) bands.back().second = y;
        else bands.emplace_back(y, y);
    }
    ASSERT_EQ(bands.size(), 2u);
    for (const auto& [top, bottom] : bands) EXPECT_GT(bottom - top, 40) << top << "-" << bottom;
    fs::remove_all(dir);
}

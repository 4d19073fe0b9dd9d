// The caption document burned in by real FFmpeg (libass): a cue of the
// default rhythm's longest kind wraps inside the frame, as the preview's
// caption layer does, instead of running off both edges; a backslash in a
// word is drawn once, as the preview shows it.
#include <unistd.h>

#include <algorithm>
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

namespace {

// Grey frames of a black 1080x1920 picture at 10 frames a second with the
// document burned in, one for each frame number asked, in order.
std::vector<std::string> burned_frames(const fs::path& ass, const std::vector<int>& numbers) {
    std::string pick;
    for (int n : numbers) pick += (pick.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    const auto r = platform::run_captured(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=1080x1920:r=10:d=3", "-vf",
                   "subtitles=filename=" + ass.string() + ",select=" + pick + ",format=gray", "-fps_mode",
                   "passthrough", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    constexpr std::size_t kFrame = std::size_t{1080} * 1920;
    std::vector<std::string> frames;
    if (!r || r->out.size() != kFrame * numbers.size()) return frames;
    for (std::size_t i = 0; i < numbers.size(); ++i) frames.push_back(r->out.substr(i * kFrame, kFrame));
    return frames;
}

std::size_t lit_pixels(const std::string& frame) {
    return static_cast<std::size_t>(
        std::count_if(frame.begin(), frame.end(), [](char c) { return static_cast<std::uint8_t>(c) > 60; }));
}

}  // namespace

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

// A backslash in a word is drawn once, alone or before the colour tag that
// ends the highlighted word: each frame equals the one of a document written
// by hand, where a space follows every backslash (libass draws a backslash
// before a space as it is). One with two backslashes differs, so the frames
// show the count.
TEST(CaptionBurn, BackslashIsDrawnOnce) {
    CVT_REQUIRE(test::have_program("ffmpeg"), "FFmpeg (ffmpeg on the PATH)");
    const fs::path dir = fs::temp_directory_path() / ("cvt-caption-backslash-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto style = captions::default_caption_style();
    style.uppercase = false;
    const std::vector<captions::CaptionCue> cues{
        {{{"\"quote\\", 0, 1000}, {"dijo", 1000, 2000}}, 0, 2000},
        {{{"\\", 2000, 2500}, {"dijo", 2500, 3000}}, 2000, 3000},
    };
    const std::string doc = captions::build_caption_ass(cues, style);
    std::ofstream(dir / "words.ass") << doc;

    const std::string on = "{\\c" + captions::ass_colour(style.highlight_rgb) + "}";
    const std::string off = "{\\c" + captions::ass_colour(style.color_rgb) + "}";
    const auto events = doc.find("[Events]");
    ASSERT_NE(events, std::string::npos);
    const std::string head = doc.substr(0, doc.find('\n', doc.find("Format:", events)) + 1);
    auto by_hand = [&](const std::string& slash) {
        return head + "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,," + on + "\"quote" + slash + " " + off +
               "dijo\n" + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,\"quote" + slash + " " + on + "dijo" +
               off + "\n" + "Dialogue: 0,0:00:02.00,0:00:02.50,Default,,0,0,0,," + on + slash + " " + off + "dijo\n";
    };
    std::ofstream(dir / "once.ass") << by_hand("\\");
    std::ofstream(dir / "twice.ass") << by_hand("\\\\");

    // The first word highlighted, the second, then the lone backslash.
    const std::vector<int> at{5, 15, 22};
    const auto burned = burned_frames(dir / "words.ass", at);
    const auto once = burned_frames(dir / "once.ass", at);
    const auto twice = burned_frames(dir / "twice.ass", at);
    ASSERT_EQ(burned.size(), at.size());
    ASSERT_EQ(once.size(), at.size());
    ASSERT_EQ(twice.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_GT(lit_pixels(once[i]), 1000u) << "frame " << at[i];
        EXPECT_TRUE(burned[i] == once[i]) << "frame " << at[i] << ": " << lit_pixels(burned[i]) << " lit pixels, "
                                          << lit_pixels(once[i]) << " by hand";
        EXPECT_FALSE(twice[i] == once[i]) << "frame " << at[i];
    }
    fs::remove_all(dir);
}

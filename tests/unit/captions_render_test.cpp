// The caption document as FFmpeg's subtitles filter (libass) really draws it
// onto a picture.

#include <fstream>

#include <gtest/gtest.h>

#include "captions/ass.h"
#include "support/media_fixture.h"
#include "platform/process.h"

namespace {

using namespace cvt::captions;

constexpr int kW = 270;  // a quarter of the 1080x1920 caption canvas
constexpr int kH = 480;

// One grey frame of a black picture, with the document drawn when given.
std::string frame(const std::string& ass_path, int at_ms) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error",
                               "-f",           "lavfi",    "-i", "color=c=black:s=270x480:r=10:d=2"};
    if (!ass_path.empty()) a.insert(a.end(), {"-vf", "subtitles=filename=" + ass_path});
    a.insert(a.end(),
             {"-ss", std::to_string(at_ms / 1000.0), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    auto r = cvt::platform::run_captured("ffmpeg", a);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

// Lit pixels of the rows [y0, y1).
int lit(const std::string& f, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < kW; ++x)
            if (static_cast<unsigned char>(f[static_cast<std::size_t>(y * kW + x)]) > 40) ++n;
    return n;
}

TEST(CaptionRender, DrawnAboveTheBottomMarginOnlyWhileTheCueLasts) {
    cvt::testing::TempDir dir;
    const auto path = (dir / "captions.ass").string();
    CaptionStyle style = default_caption_style();
    style.font_size = 200;
    const std::vector<CaptionCue> cues{{{{"hola", 0, 500}, {"mundo", 500, 900}}, 0, 900}};
    std::ofstream(path) << build_caption_ass(cues, style);

    const std::string plain = frame("", 200);
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(kW * kH));
    EXPECT_EQ(lit(plain, 0, kH), 0);

    const std::string shown = frame(path, 200);
    ASSERT_EQ(shown.size(), plain.size());
    // The text sits on the bottom margin (420 of 1920, so 105 here) and the
    // lines of a 200-pixel font (50 here) reach above it: at that size the two
    // words are wider than the frame between its side margins, so they wrap
    // onto two lines. Nothing else changes.
    const int bottom = kH - 105;
    EXPECT_GT(lit(shown, bottom - 70, bottom + 10), 1000);
    EXPECT_GT(lit(shown, bottom - 100, bottom - 58), 500);
    EXPECT_EQ(lit(shown, 0, bottom - 110), 0);
    EXPECT_EQ(lit(shown, bottom + 25, kH), 0);
    // After the cue the picture is untouched.
    EXPECT_EQ(frame(path, 1500), plain);
}

}  // namespace

// Face tracks over time and the crop proposed around a steady one.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "webcam/tracks.h"

namespace cvt::webcam {
namespace {

using project::Rect;

// Follows face detections through the steps that turn them into proposed crops: scaling from the
// 640 x 360 sampled frame to the source, grouping into tracks, averaging a track's boxes, and
// cropping around a track that is present and still enough. The steps are tested apart with
// hand-made boxes, and the last test chains grouping and selection. Expected values sit on the
// limits or one step past them, so a changed comparison or rounding shows up here.
FaceDetection det(std::uint64_t t, std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h,
                  float score = 0.9f) {
    return FaceDetection{t, x, y, w, h, score};
}

// n detections of the same box, one per sampled frame.
FaceTrack steady(const Rect& r, std::size_t n) {
    FaceTrack t;
    // Two frames are sampled a second, hence 500 ms from one detection to the next.
    for (std::size_t k = 0; k < n; ++k) t.push_back(det(k * 500, r.x, r.y, r.width, r.height));
    return t;
}

TEST(WebcamTracks, ScalesFramePixelsToTheSource) {
    // 1920/640 and 1080/360 are both 3, so a width of 33 becomes 99; time and score pass through
    // unchanged.
    auto out = scale_detections({det(1500, 100, 50, 33, 40, 0.7f), det(0, -1, 0, 0, 1)}, 1920, 1080);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], det(1500, 300, 150, 99, 120, 0.7f));
    EXPECT_EQ(out[1], det(0, -3, 0, 1, 3));  // a size of 0 becomes 1
    // Not 16:9: each axis by its own factor (FFmpeg stretched the frame).
    EXPECT_EQ(scale_detections({det(0, 64, 36, 64, 36)}, 1280, 1024)[0], det(0, 128, 102, 128, 102));
}

TEST(WebcamTracks, Grouping) {
    struct Case {
        const char* what;
        std::vector<FaceDetection> in;
        std::vector<std::size_t> sizes;  // per track, in order of creation
    };
    // Distance is measured between centres. With a width of 50 the reach is 0.6 x 50 = 30: x 100
    // to 130 moves the centre by 30 and joins, 131 does not. In the case of unequal widths the
    // centres (105,105) and (110,110) are about 7.1 apart, past the track's own 6 but well within
    // the newcomer's 60. A score of exactly 0.6 is kept.
    const Case cases[] = {
        {"a gap of exactly 2000 ms joins", {det(0, 100, 100, 50, 50), det(2000, 100, 100, 50, 50)}, {2}},
        {"a gap of 2500 ms starts a new track", {det(0, 100, 100, 50, 50), det(2500, 100, 100, 50, 50)}, {1, 1}},
        {"two faces of one frame never share a track",
         {det(0, 100, 100, 50, 50), det(0, 105, 100, 50, 50), det(500, 100, 100, 50, 50)},
         {2, 1}},
        {"a jump of at most 0.6 x the newcomer's width joins",
         {det(0, 100, 100, 50, 50), det(500, 130, 100, 50, 50)},
         {2}},
        {"a longer jump starts a new track", {det(0, 100, 100, 50, 50), det(500, 131, 100, 50, 50)}, {1, 1}},
        {"the reach is the newcomer's width, not the track's",
         {det(0, 100, 100, 10, 10), det(500, 60, 60, 100, 100)},
         {2}},
        {"weak and empty faces are left out",
         {det(0, 100, 100, 50, 50, 0.59f), det(0, 300, 100, 0, 50), det(500, 100, 100, 50, 50, 0.6f)},
         {1}},
        {"input out of time order is sorted first",
         {det(1000, 100, 100, 50, 50), det(0, 100, 100, 50, 50), det(500, 100, 100, 50, 50)},
         {3}},
    };
    for (const Case& c : cases) {
        auto tracks = group_detections(c.in);
        std::vector<std::size_t> sizes;
        for (const auto& t : tracks) sizes.push_back(t.size());
        EXPECT_EQ(sizes, c.sizes) << c.what;
    }
}

TEST(WebcamTracks, EqualDistanceJoinsTheOlderTrackAndNearestWins) {
    // Centres at x 100 and 140 in frame 0; the newcomer at 120 is 20 from both.
    auto tracks = group_detections({det(0, 75, 75, 50, 50), det(0, 115, 75, 50, 50), det(500, 95, 75, 50, 50)});
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].size(), 2u);
    EXPECT_EQ(tracks[0].back().time_ms, 500u);
    // At 125 it is nearer the second.
    tracks = group_detections({det(0, 75, 75, 50, 50), det(0, 115, 75, 50, 50), det(500, 100, 75, 50, 50)});
    // The centre is 25 from the first track and 15 from the second, both within the reach of 30,
    // so nearness decides and not age.
    EXPECT_EQ(tracks[1].size(), 2u);
}

TEST(WebcamTracks, MeanBoxTruncates) {
    // Truncation is toward zero on both sides: the mean of 1 and 2 is 1.5 and gives 1, that of -1
    // and -2 is -1.5 and gives -1, where rounding down would give -2.
    EXPECT_EQ(mean_box({det(0, 1, -1, 3, 4), det(500, 2, -2, 4, 5)}), (Rect{1, -1, 3, 4}));
    // With nothing to average the box still has a size of 1 x 1, not zero.
    EXPECT_EQ(mean_box({}), (Rect{0, 0, 1, 1}));
}

TEST(WebcamCrop, RectangleAroundTheFace) {
    struct Case {
        const char* what;
        Rect face;
        std::uint32_t w, h;
        Rect rect;
    };
    // The crop is 2.5 times the face's height and takes the source's shape. First case: 250 high
    // and 250 x 16/9 = 444 wide; centred on x 1750 it would start at 1528 and end at 1972, so it
    // moves left to 1920 - 444 = 1476. In the second, 2.5 x 500 = 1250 exceeds 1080. In the
    // centred case y is 540 - 62.5 = 477.5 and rounds up to 478.
    const Case cases[] = {
        {"a corner camera, clamped to the right edge", {1700, 80, 100, 100}, 1920, 1080, {1476, 5, 444, 250}},
        {"a face too tall for the frame gives the whole frame", {700, 100, 300, 500}, 1920, 1080, {0, 0, 1920, 1080}},
        {"clamped to the top-left corner", {0, 0, 40, 40}, 1920, 1080, {0, 0, 178, 100}},
        {"a centred face", {935, 515, 50, 50}, 1920, 1080, {849, 478, 222, 125}},
        {"the source's own shape (4:3)", {300, 200, 40, 40}, 640, 480, {254, 170, 133, 100}},
    };
    for (const Case& c : cases) {
        // Four detections in four sampled frames: coverage 1 and no movement, so neither limit can
        // refuse the track.
        auto cand = crop_for_track(steady(c.face, 4), 4, c.w, c.h);
        ASSERT_TRUE(cand.has_value()) << c.what;
        EXPECT_EQ(cand->rect, c.rect) << c.what;
        EXPECT_EQ(cand->face, c.face) << c.what;
        EXPECT_EQ(cand->coverage, 1.0f) << c.what;
    }
}

TEST(WebcamCrop, CoverageAndJitterLimits) {
    const Rect face{500, 500, 100, 100};
    EXPECT_TRUE(crop_for_track(steady(face, 5), 10, 1920, 1080).has_value()) << "present in exactly half";
    EXPECT_FALSE(crop_for_track(steady(face, 4), 10, 1920, 1080).has_value()) << "one frame fewer";
    EXPECT_FALSE(crop_for_track(steady(face, 1), 0, 1920, 1080).has_value()) << "no frames: coverage 0";

    // Centres at 1050 and 1242 around a mean centre of 1146: 96 = 0.05 x 1920.
    FaceTrack at_limit{det(0, 1000, 500, 100, 100), det(500, 1192, 500, 100, 100)};
    auto kept = crop_for_track(at_limit, 2, 1920, 1080);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->jitter, 96.0f);
    // The centres 1050 and 1244 lie 97 from their mean of 1147, one pixel past the limit.
    FaceTrack beyond{det(0, 1000, 500, 100, 100), det(500, 1194, 500, 100, 100)};
    EXPECT_FALSE(crop_for_track(beyond, 2, 1920, 1080).has_value());
}

TEST(WebcamCrop, MostPresentFirstAtMostThree) {
    // The first track, with 6 of 8 frames, is above the coverage limit of a half; it is missing
    // from the result because three others rank before it.
    std::vector<FaceTrack> tracks = {
        steady({100, 100, 50, 50}, 6),
        steady({600, 100, 50, 50}, 8),
        steady({1100, 100, 50, 50}, 8),
        steady({1600, 100, 50, 50}, 7),
    };
    auto out = webcam_candidates(tracks, 1920, 1080, 8);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].face.x, 600);  // equal coverage: the track created first
    EXPECT_EQ(out[1].face.x, 1100);
    EXPECT_EQ(out[2].face.x, 1600);
    EXPECT_EQ(out[2].coverage, 7.0f / 8.0f);
    EXPECT_TRUE(webcam_candidates({}, 1920, 1080, 8).empty());
}

TEST(WebcamCrop, TwoFacesInEveryFrameGiveTwoProposals) {
    std::vector<FaceDetection> dets;
    for (std::uint64_t k = 0; k < 6; ++k) {
        dets.push_back(det(k * 500, 900, 300, 60, 60));
        dets.push_back(det(k * 500, 1700, 80, 100, 100));
    }
    // The two centres are more than 800 pixels apart, far beyond the reaches of 36 and 60, so
    // interleaved detections still split into two tracks. Both have coverage 1 and keep their
    // order of creation.
    auto out = webcam_candidates(group_detections(dets), 1920, 1080, 6);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].face, (Rect{900, 300, 60, 60}));
    EXPECT_EQ(out[1].rect, (Rect{1476, 5, 444, 250}));
}

}  // namespace
}  // namespace cvt::webcam

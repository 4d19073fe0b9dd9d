// Decoding YuNet's detection heads and suppressing overlapping boxes.

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "webcam/decode.h"

namespace cvt::webcam {
namespace {

// The three heads of one stride, every anchor silent (score 0).
struct Heads {
    explicit Heads(std::uint32_t stride) : stride(stride), n(640 / stride), cls(n * n), obj(n * n), bbox(4 * n * n) {}
    void set(std::size_t row, std::size_t col, float c, float o, float dx, float dy, float lw, float lh) {
        const std::size_t i = row * n + col;
        cls[i] = c;
        obj[i] = o;
        bbox[4 * i] = dx;
        bbox[4 * i + 1] = dy;
        bbox[4 * i + 2] = lw;
        bbox[4 * i + 3] = lh;
    }
    std::vector<FaceBox> decode(float threshold = kScoreThreshold) const {
        auto r = decode_stride(stride, cls, obj, bbox, threshold);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? *r : std::vector<FaceBox>{};
    }
    std::uint32_t stride;
    std::size_t n;
    std::vector<float> cls, obj, bbox;
};

TEST(WebcamDecode, ScoreThresholdAndRejectedAnchors) {
    const float exact = 0.6f * 0.6f;
    ASSERT_EQ(std::sqrt(exact), 0.6f);  // the case below really sits on the threshold
    struct Case {
        const char* what;
        float cls, obj, threshold;
        bool found;
        float score;
    };
    const Case cases[] = {
        {"score exactly 0.6 is kept", exact, 1.0f, 0.6f, true, 0.6f},
        {"0.9 x 0.4 gives 0.59999996, below", 0.9f, 0.4f, 0.6f, false, 0.0f},
        {"a negative product scores 0, not NaN", -0.5f, 0.5f, 0.0f, true, 0.0f},
        {"a NaN product scores 0", NAN, 1.0f, 0.0f, true, 0.0f},
        {"a clear face", 0.9f, 0.9f, 0.6f, true, 0.9f},
    };
    for (const Case& c : cases) {
        Heads h(16);
        h.set(3, 4, c.cls, c.obj, 0.5f, 0.5f, 0.0f, 0.0f);
        // With a threshold of 0 every silent anchor passes too: look for this one.
        std::vector<FaceBox> here;
        for (const FaceBox& b : h.decode(c.threshold)) {
            if (b.x == 64 && b.y == 48) here.push_back(b);
        }
        ASSERT_EQ(here.size(), c.found ? 1u : 0u) << c.what;
        if (c.found) {
            EXPECT_FLOAT_EQ(here[0].score, c.score) << c.what;
        }
    }
}

TEST(WebcamDecode, BoxGeometry) {
    struct Case {
        const char* what;
        std::uint32_t stride;
        std::size_t row, col;
        float dx, dy, lw, lh;
        bool found;
        FaceBox box;  // score filled from the case's 1.0
    };
    const float ln4 = std::log(4.0f);
    const float tiny = std::log(0.05f);  // 0.05 x 8 = 0.4 pixels
    const Case cases[] = {
        {"anchor 85 of stride 8", 8, 1, 5, 0.5f, 0.5f, ln4, ln4, true, {28, -4, 32, 32, 1.0f}},
        {"centre exactly on x 640 is kept", 32, 0, 19, 1.0f, 0.5f, 0.0f, 0.0f, true, {624, 0, 32, 32, 1.0f}},
        {"centre just right of 640 is dropped", 32, 0, 19, 1.001f, 0.5f, 0.0f, 0.0f, false, {}},
        {"centre exactly on y 360 is kept", 8, 44, 0, 0.5f, 1.0f, 0.0f, 0.0f, true, {0, 356, 8, 8, 1.0f}},
        {"centre just below 360 is dropped", 8, 45, 0, 0.5f, 0.01f, 0.0f, 0.0f, false, {}},
        {"centre in the padded rows is dropped", 16, 30, 10, 0.5f, 0.5f, 0.0f, 0.0f, false, {}},
        {"a 0.4-pixel box gets width and height 1", 8, 2, 2, 0.5f, 0.5f, tiny, tiny, true, {20, 20, 1, 1, 1.0f}},
        {"a left edge at -3.5 rounds away from zero to -4",
         8,
         0,
         0,
         0.0625f,
         0.5f,
         0.0f,
         0.0f,
         true,
         {-4, 0, 8, 8, 1.0f}},
        {"boxes are not clipped to the frame", 32, 0, 0, 0.0f, 0.0f, ln4, ln4, true, {-64, -64, 128, 128, 1.0f}},
    };
    for (const Case& c : cases) {
        Heads h(c.stride);
        h.set(c.row, c.col, 1.0f, 1.0f, c.dx, c.dy, c.lw, c.lh);
        auto boxes = h.decode();
        ASSERT_EQ(boxes.size(), c.found ? 1u : 0u) << c.what;
        if (c.found) {
            EXPECT_EQ(boxes[0], c.box) << c.what;
        }
    }
}

TEST(WebcamDecode, AnchorsComeOutInRowMajorOrder) {
    Heads h(32);
    h.set(2, 1, 0.7f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f);
    h.set(0, 7, 0.8f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f);
    h.set(2, 0, 0.9f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f);
    auto boxes = h.decode();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].x, 7 * 32);
    EXPECT_EQ(boxes[1].x, 0);
    EXPECT_EQ(boxes[2].x, 32);
}

TEST(WebcamDecode, HeadsShorterThanTheGridFailInsteadOfReadingPastThem) {
    struct Case {
        const char* what;
        std::size_t cls, obj, bbox;
        const char* text;
    };
    const Case cases[] = {
        {"scores", 6399, 6400, 25600, "cls_8 trae 6399 valores y la rejilla necesita 6400"},
        {"objectness", 6400, 0, 25600, "obj_8 trae 0 valores y la rejilla necesita 6400"},
        {"boxes", 6400, 6400, 25599, "bbox_8 trae 25599 valores y la rejilla necesita 25600"},
    };
    for (const Case& c : cases) {
        std::vector<float> cls(c.cls, 1.0f), obj(c.obj, 1.0f), bbox(c.bbox, 0.0f);
        auto r = decode_stride(8, cls, obj, bbox);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.text);
    }
    // Longer heads are fine: only the grid's share is read.
    std::vector<float> cls(401, 0.0f), obj(401, 0.0f), bbox(1604, 0.0f);
    EXPECT_TRUE(decode_stride(32, cls, obj, bbox).has_value());
}

TEST(WebcamSuppress, OverlapEdges) {
    // Intersection 30, union 100: exactly the 32-bit 0.3.
    const FaceBox a{0, 0, 6, 10, 0.9f}, b{3, 0, 7, 10, 0.8f};
    EXPECT_EQ(overlap(a, b), 0.3f);
    EXPECT_EQ(suppress_overlaps({a, b}).size(), 2u);
    // Touching at an edge is no overlap.
    EXPECT_EQ(overlap(FaceBox{0, 0, 10, 10, 1.0f}, FaceBox{10, 0, 10, 10, 1.0f}), 0.0f);
    EXPECT_EQ(overlap(FaceBox{0, 0, 10, 10, 1.0f}, FaceBox{0, 10, 10, 10, 1.0f}), 0.0f);
    // Just over 0.3 goes.
    const FaceBox c{2, 0, 7, 10, 0.8f};
    EXPECT_GT(overlap(a, c), 0.3f);
    EXPECT_EQ(suppress_overlaps({a, c}), (std::vector<FaceBox>{a}));
}

TEST(WebcamSuppress, BestFirstAndEqualScoresKeepTheirOrder) {
    const FaceBox first{0, 0, 50, 50, 0.8f};   // e.g. stride 8
    const FaceBox second{2, 2, 50, 50, 0.8f};  // e.g. stride 16, same face
    const FaceBox apart{300, 100, 40, 40, 0.8f};
    const FaceBox best{500, 200, 30, 30, 0.95f};
    EXPECT_EQ(suppress_overlaps({first, second, apart, best}), (std::vector<FaceBox>{best, first, apart}));
    EXPECT_EQ(suppress_overlaps({second, first}), (std::vector<FaceBox>{second}));
}

TEST(WebcamInput, FrameFillsTheTopRowsAsBlueGreenRedPlanes) {
    std::vector<std::uint8_t> frame(kFrameBytes, 0);
    const std::size_t p = 2 * 1920 + 1 * 3;  // row 2, column 1
    frame[p] = 10;
    frame[p + 1] = 20;
    frame[p + 2] = 255;
    frame[kFrameBytes - 1] = 7;  // last pixel's blue
    std::vector<float> tensor(kInputFloats, 0.0f);
    fill_input_rows(frame, tensor);
    const std::size_t plane = 640 * 640;
    EXPECT_EQ(tensor[2 * 640 + 1], 255.0f);
    EXPECT_EQ(tensor[plane + 2 * 640 + 1], 20.0f);
    EXPECT_EQ(tensor[2 * plane + 2 * 640 + 1], 10.0f);
    EXPECT_EQ(tensor[359 * 640 + 639], 7.0f);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 360 * 640; i < plane; ++i) ASSERT_EQ(tensor[c * plane + i], 0.0f);
    }
}

}  // namespace
}  // namespace cvt::webcam

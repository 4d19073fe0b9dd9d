/*
 * Checks how the state of four portraits is read from video frames and turned into moments. A
 * frame size gives a strip, the strip is split into four bands, and each frame yields a bright and
 * a red share per band. Those shares, spread over time and smoothed by a median, give a series of
 * changes that marks each portrait as readable, still or covered. Changes of different readable
 * portraits close in time then become events, or a notice says why nothing can be read. The last
 * tests pin the JSON answer and the FFmpeg arguments that deliver the frames.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hud/hud.h"
#include "json/read.h"

namespace cvt::hud {

// GoogleTest finds this by argument-dependent lookup, so it must stand in HudEvent's own
// namespace. Inside the unnamed namespace below it would not be found, and failures would not show
// the fields this way.
void PrintTo(const HudEvent& s, std::ostream* os) {
    *os << "{" << s.from_ms << ", " << s.to_ms << ", " << s.lanes << "}";
}

namespace {

TEST(HudStrip, CropFromFrameSize) {
    struct Case {
        std::uint32_t width, height;
        Strip want;
    };
    // The values are x, y, width and height, scaled with the frame and rounded down: x 70 at 1920
    // becomes 46.67 at 1280, hence 46. The width matches the frame's divided by 44, 1280 / 44 =
    // 29. Width and height never drop below 1, so even a 1x1 frame leaves a pixel to read.
    const Case cases[] = {
        {1920, 1080, {70, 620, 43, 230}},
        {1280, 720, {46, 413, 29, 153}},
        {3840, 2160, {140, 1240, 87, 460}},
        {43, 10, {1, 5, 1, 2}},  // under 44 pixels wide: still one column
        {1, 1, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip(c.width, c.height), c.want) << c.width << "x" << c.height;
    }
}

TEST(HudStrip, PortraitBandsInsideTheStrip) {
    const auto b = bands(230);
    // Rows run from r0 up to but not including r1, so the last band ends exactly at the strip's
    // height of 230. The rows between bands, such as 43 to 63, belong to no portrait.
    EXPECT_EQ(b[0], (Band{0, 43}));
    EXPECT_EQ(b[1], (Band{64, 108}));
    EXPECT_EQ(b[2], (Band{124, 168}));
    EXPECT_EQ(b[3], (Band{186, 230}));
    for (const auto& x : bands(1)) EXPECT_LE(x.r1, 1u);  // never past the strip
}

TEST(HudStrip, FrameSizeBounds) {
    struct Case {
        std::uint32_t width, height;
        bool valid;
    };
    // Each side may be 1 to 16384, both included. An empty optional means the size is valid;
    // otherwise the text must name the limit.
    const Case cases[] = {
        {1920, 1080, true}, {1, 1, true},         {16384, 16384, true}, {0, 1080, false},
        {1920, 0, false},   {16385, 1080, false}, {1920, 16385, false}, {UINT32_MAX, UINT32_MAX, false}};
    for (const auto& c : cases) {
        const auto t = invalid_size(c.width, c.height);
        EXPECT_EQ(!t.has_value(), c.valid) << c.width << "x" << c.height;
        if (t) {
            EXPECT_NE(t->find("16384"), std::string::npos);
        }
    }
}

// Every pixel of the strip in one colour: the shares of band 0 are 0 or 1.
TEST(HudSamples, PixelClasses) {
    struct Case {
        std::uint8_t r, g, b;
        float bright, red;
    };
    // A pixel is bright when all three channels exceed 190, so one channel at 190 is enough to
    // rule it out. It is red when r exceeds 90 and is also more than 30 above both g and b: 91
    // against 60 passes, 91 against 61 does not.
    const Case cases[] = {
        {255, 255, 255, 1, 0}, {191, 191, 191, 1, 0}, {190, 255, 255, 0, 0}, {255, 255, 190, 0, 0},
        {200, 20, 20, 0, 1},   {91, 60, 60, 0, 1},    {90, 0, 0, 0, 0},      {91, 61, 0, 0, 0},  // 61 + 30 = 91
        {91, 0, 61, 0, 0},     {0, 0, 0, 0, 0},
    };
    const Strip f = strip(1920, 1080);
    const auto b = bands(f.h);
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rgb(f.bytes_per_frame());
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = c.r;
            rgb[i + 1] = c.g;
            rgb[i + 2] = c.b;
        }
        const auto m = measure_frame(rgb, f, b);
        EXPECT_FLOAT_EQ(m.bright[0], c.bright) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_FLOAT_EQ(m.red[0], c.red) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(HudSamples, SharesPerBandAndEmptyBands) {
    // Four columns make each painted column a quarter of a band's share.
    Strip f{0, 0, 4, 230};
    const auto b = bands(f.h);
    std::vector<std::uint8_t> rgb(f.bytes_per_frame(), 0);
    auto paint = [&](std::uint32_t row, std::uint32_t col, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
        // Pixels are stored row by row, three bytes each. size_t is used before multiplying so the
        // index is not computed in 32 bits.
        std::uint8_t* p = rgb.data() + (std::size_t{row} * f.w + col) * 3;
        p[0] = r, p[1] = g, p[2] = bl;
    };
    for (std::uint32_t r = b[1].r0; r < b[1].r1; ++r) paint(r, 0, 255, 255, 255);  // a quarter bright
    for (std::uint32_t r = b[3].r0; r < b[3].r1; ++r) paint(r, 1, 255, 0, 0), paint(r, 2, 255, 0, 0);  // half red
    paint(50, 0, 255, 255, 255);  // between bands: counted nowhere
    const auto m = measure_frame(rgb, f, b);
    EXPECT_FLOAT_EQ(m.bright[0], 0.0f);
    EXPECT_FLOAT_EQ(m.bright[1], 0.25f);
    EXPECT_FLOAT_EQ(m.red[3], 0.5f);
    EXPECT_FLOAT_EQ(m.red[2], 0.0f);

    // A one-row strip: bands with no rows measure nothing.
    Strip small_strip{0, 0, 1, 1};
    // The one pixel is white, so a band that wrongly counted it would show a share above 0. A band
    // without rows must give 0 and not the result of dividing by zero pixels.
    std::vector<std::uint8_t> white(3, 255);
    const auto m1 = measure_frame(white, small_strip, bands(1));
    for (std::size_t k = 0; k < kPortraits; ++k) {
        if (bands(1)[k].r1 <= bands(1)[k].r0) {
            EXPECT_EQ(m1.bright[k], 0.0f);
        }
    }
}

TEST(HudSamples, SampleTimesSpreadOverTheRange) {
    struct Case {
        std::size_t n;
        std::uint64_t from_ms, to_ms;
        std::vector<std::uint64_t> times;
    };
    // The step is (to - from) / (n - 1): for four samples 1000 / 3 = 333, so the last lands on
    // 1999 and not 2000. One sample takes the start of the range, which avoids dividing by zero.
    const Case cases[] = {
        {0, 0, 10, {}},
        {1, 5000, 9000, {5000}},
        {2, 5000, 9000, {5000, 9000}},
        {4, 1000, 2000, {1000, 1333, 1666, 1999}},  // the step is floored
    };
    for (const auto& c : cases) {
        std::vector<HudSample> m(c.n);
        spread_times(m, c.from_ms, c.to_ms);
        std::vector<std::uint64_t> t;
        for (const auto& x : m) t.push_back(x.time_ms);
        EXPECT_EQ(t, c.times) << c.n;
    }
}

TEST(HudChanges, RollingMedian) {
    struct Case {
        std::vector<float> in, out;
    };
    // The window is the sample with two neighbours on each side, cut short at the ends. For {1, 2,
    // 3, 4, 5} the first window is {1, 2, 3}, median 2, and the second {1, 2, 3, 4}, whose upper
    // middle is 3.
    const Case cases[] = {
        {{}, {}},
        {{5}, {5}},
        {{1, 9}, {9, 9}},  // even window: the upper middle
        {{1, 2, 3, 4, 5}, {2, 3, 3, 4, 4}},
        {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},  // a one-frame spike is flattened
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},  // a step is kept
    };
    for (const auto& c : cases) EXPECT_EQ(moving_median(c.in), c.out);
}

// Samples whose portrait k turns bright at each index listed for it.
std::vector<HudSample> samples(std::size_t n, std::uint64_t step_ms,
                               const std::array<std::vector<std::size_t>, kPortraits>& flips) {
    std::vector<HudSample> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i].time_ms = i * step_ms;
        for (std::size_t k = 0; k < kPortraits; ++k) {
            bool on = false;
            // Each index already reached toggles the state, so {4, 8} is bright from 4 to 7 and
            // dark again from 8.
            for (auto s : flips[k]) on ^= i >= s;
            m[i].bright[k] = on ? 0.8f : 0.1f;
        }
    }
    return m;
}

// Toggling at each index gives a strictly alternating portrait. The median does not smooth it
// away, since a sample's own value fills three of the five places in its window, so it counts as
// covered.
std::vector<std::size_t> every_sample(std::size_t n) {
    std::vector<std::size_t> v;
    for (std::size_t i = 1; i < n; ++i) v.push_back(i);
    return v;
}

TEST(HudChanges, ChangeSeriesAndVerdicts) {
    const auto m = samples(20, 1000, {{{5}, {}, every_sample(20), {4, 8}}});
    const auto c0 = portrait_changes(m, 0);
    ASSERT_EQ(c0.size(), 20u);
    EXPECT_EQ(c0[0], 0.0f);
    // The step from 0.1 to 0.8 survives the median at its own index. The first entry is 0 because
    // it has no predecessor, which keeps the series as long as the samples.
    EXPECT_FLOAT_EQ(c0[5], 0.7f);
    EXPECT_EQ(std::count_if(c0.begin(), c0.end(), [](float v) { return v > 0; }), 1);

    const auto e = portrait_states(m);
    EXPECT_EQ(e[0], PortraitState::readable);
    EXPECT_EQ(e[1], PortraitState::still);
    EXPECT_EQ(e[2], PortraitState::covered);
    EXPECT_EQ(e[3], PortraitState::readable);

    for (auto x : portrait_states({})) EXPECT_EQ(x, PortraitState::still);
}

TEST(HudChanges, CoveredOnlyAboveFortyFivePercentOfSamples) {
    // A ramp of r steps of 0.05 over 20 samples survives the median as r - 1 changes.
    struct Case {
        std::size_t r;
        long changes;
        PortraitState want;
    };
    // Of 20 samples, 9 changes are exactly 45 percent and still readable; 10 are 50 percent and
    // covered. Only the red share moves here, so the change series must follow red as well as
    // bright.
    const Case cases[] = {{10, 9, PortraitState::readable}, {11, 10, PortraitState::covered}};
    for (const auto& c : cases) {
        std::vector<HudSample> m(20);
        for (std::size_t i = 0; i < m.size(); ++i) m[i].red[0] = 0.05f * static_cast<float>(std::min(i, c.r));
        const auto ch = portrait_changes(m, 0);
        EXPECT_EQ(std::count_if(ch.begin(), ch.end(), [](float v) { return v > 0.03f; }), c.changes) << c.r;
        EXPECT_EQ(portrait_states(m)[0], c.want) << c.r;
    }
}

struct VerdictCase {
    const char* name;
    std::array<std::vector<std::size_t>, kPortraits> flips;
    std::vector<HudEvent> events;
    // The requested end, at which events are cut. The default equals the time of the last sample,
    // 29 * 5000.
    std::uint64_t to_ms = 145000;
    std::size_t shift_from = SIZE_MAX;  // samples from here on come 1 ms later
};

// 30 samples 5 s apart (0 .. 145000 ms).
TEST(HudVerdict, ChangesOfDifferentPortraitsWithin45sMakeMoments) {
    // An event runs from 12000 ms before its first change to 6000 ms after its last: changes at
    // 25000 and 70000 give 13000 to 76000. In the lone window case the changes fall at 15000,
    // 60000 and 85000; the first window holds one portrait only, so the search restarts at 60000
    // and still finds the pair. Cases without events keep two portraits readable, because with
    // fewer the verdict itself would be unreadable.
    const VerdictCase cases[] = {
        {"one portrait alone, however often", {{{3, 9, 15}, {25}, {}, {}}}, {}},
        {"45000 ms apart", {{{5}, {14}, {}, {}}}, {{13000, 76000, 2}}},
        {"45001 ms apart", {{{5}, {14}, {}, {}}}, {}, 145001, 14},
        {"near the start", {{{2}, {3}, {}, {}}}, {{0, 21000, 2}}},
        {"near the requested end", {{{26}, {28}, {}, {}}}, {{118000, 145000, 2}}},
        {"more portraits first", {{{3, 20}, {4, 21}, {22}, {}}}, {{88000, 116000, 3}, {3000, 26000, 2}}},
        {"a lone window moves on one change", {{{3, 12}, {17}, {}, {}}}, {{48000, 91000, 2}}},
        {"a covered portrait never counts", {{{5}, {25}, every_sample(30), {}}}, {}},
        {"all four together", {{{10}, {11}, {12}, {13}}}, {{38000, 71000, 4}}},
    };
    for (const auto& c : cases) {
        auto m = samples(30, 5000, c.flips);
        for (std::size_t i = c.shift_from; i < m.size(); ++i) m[i].time_ms += 1;
        const auto l = read_verdict(m, c.to_ms);
        EXPECT_TRUE(l.readable) << c.name;
        EXPECT_EQ(l.notice, "") << c.name;
        EXPECT_EQ(l.events, c.events) << c.name;
    }
}

TEST(HudVerdict, UnreadableWarnings) {
    struct Case {
        const char* name;
        std::vector<HudSample> m;
        std::vector<std::string> lanes;
        std::string notice;
    };
    // At least two readable portraits are needed. When some are covered the notice blames that and
    // counts them, even if too few are readable as well; all still has its own text, and an empty
    // sample list ends there.
    const Case cases[] = {
        {"three covered, one readable",
         samples(30, 5000, {{every_sample(30), every_sample(30), {5}, every_sample(30)}}),
         {"tapado", "tapado", "legible", "tapado"},
         "3 de los 4 retratos tienen algo encima moviéndose —la cámara, una alerta— así que no se pueden leer. "
         "Mover ese elemento fuera de la esquina inferior izquierda arregla la detección."},
        {"no key frame in the range",
         {},
         {"quieto", "quieto", "quieto", "quieto"},
         "Los cuatro retratos están quietos: o algo fijo los tapa, o en este tramo no hay partida."},
        {"one readable",
         samples(30, 5000, {{{}, {8, 20}, {}, {}}}),
         {"quieto", "legible", "quieto", "quieto"},
         "No hay bastantes retratos legibles para fiarse."},
    };
    for (const auto& c : cases) {
        const auto l = read_verdict(c.m, 145000);
        EXPECT_FALSE(l.readable) << c.name;
        EXPECT_EQ(l.lanes, c.lanes) << c.name;
        EXPECT_EQ(l.notice, c.notice) << c.name;
        EXPECT_TRUE(l.events.empty()) << c.name;
    }
}

TEST(HudVerdict, AnswerJsonInFieldOrder) {
    const auto l = read_verdict(samples(30, 5000, {{{5}, {14}, {}, {}}}), 145000);
    // Comparing the full text pins the Spanish keys and their order, which the struct's own field
    // names do not reveal.
    EXPECT_EQ(json::to_json(l),
              R"({"carriles":["legible","legible","quieto","quieto"],"se_puede_leer":true,"aviso":"",)"
              R"("sucesos":[{"desde_ms":13000,"hasta_ms":76000,"carriles":2}]})");
}

TEST(HudFfmpeg, ArgumentList) {
    EXPECT_EQ(ffmpeg_seconds(0), "0.000");
    EXPECT_EQ(ffmpeg_seconds(1500), "1.500");
    EXPECT_EQ(ffmpeg_seconds(3723456), "3723.456");
    // The seek, end and key frame options must precede -i, because FFmpeg applies options to the
    // file that follows them. crop takes width:height:x:y, while the strip lists x and y first.
    // Passthrough keeps frames from being repeated or dropped to even out the rate, and rgb24
    // gives the three bytes per pixel that measure_frame reads. The path with a space stays one
    // argument, without quoting.
    const std::vector<std::string> want = {
        "-v",        "error",       "-skip_frame", "nokey",      "-ss", "15.000",
        "-to",       "75.250",      "-i",          "/v/a b.mp4", "-vf", "crop=43:230:70:620,format=rgb24",
        "-fps_mode", "passthrough", "-f",          "rawvideo",   "-"};
    EXPECT_EQ(ffmpeg_args("/v/a b.mp4", 15000, 75250, strip(1920, 1080)), want);
}

}  // namespace
}  // namespace cvt::hud

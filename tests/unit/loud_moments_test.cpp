/*
 * Checks how raw 16-bit samples become a ranked list of loud moments. A meter turns bytes into one
 * decibel level per 500 ms block, with minus infinity for silence. The ranking side takes the
 * median of the finite levels as the background, finds runs of blocks above a threshold, joins
 * runs that lie close together, and pads, limits and sorts them. A block index times 500 gives its
 * start in milliseconds, which is how the expected ranges below are worked out. The last test
 * fixes the JSON keys and the ffmpeg arguments that produce the samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "json/read.h"
#include "loud_moments/loud_moments.h"
#include "support/s16le.h"

namespace cvt::loud_moments {

// gtest finds this printer by argument-dependent lookup, so it stands in the type's own namespace
// and not in the unnamed one below. Failed comparisons then show the four values in place of raw
// bytes.
void PrintTo(const LoudMoment& m, std::ostream* os) {
    *os << "{" << m.from_ms << ", " << m.to_ms << ", " << m.peak_ms << ", " << m.strength_db << "}";
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using test::s16le;

// Full scale is 32768, so 16384 gives 20·log10(0.5) = -6.02 dB and only -32768 reaches exactly 0.
// The sign of a sample makes no difference. Feeding exactly 4000 samples completes a block, so its
// level is there without finish().
TEST(LoudMomentsLevels, BlockLevel) {
    struct Case {
        std::int16_t sample;
        float level_db;
    };
    const Case cases[] = {{16384, -6.0206f}, {-16384, -6.0206f}, {-32768, 0.0f}, {328, -40.0f}, {0, -kInf}};
    for (const auto& c : cases) {
        LevelMeter n;
        n.feed(s16le(std::vector<std::int16_t>(4000, c.sample)));
        ASSERT_EQ(n.levels().size(), 1u);
        // Infinities need exact equality: the difference of two of them is NaN, which no tolerance
        // accepts.
        if (std::isinf(c.level_db)) {
            EXPECT_EQ(n.levels()[0], c.level_db);
        } else {
            // The tolerance has to cover 328, which is slightly above a hundredth of full scale
            // and comes to about -39.99 dB.
            EXPECT_NEAR(n.levels()[0], c.level_db, 0.01f) << c.sample;
        }
    }
}

TEST(LoudMomentsLevels, BlocksAndPartialLastBlock) {
    struct Case {
        std::size_t samples;
        std::size_t blocks;
    };
    // finish() turns a started block into a level but adds none when the samples end on a
    // boundary: 4000 gives 1, 4001 gives 2, and no samples give 0.
    const Case cases[] = {{0, 0}, {1, 1}, {3999, 1}, {4000, 1}, {4001, 2}, {24000, 6}};
    for (const auto& c : cases) {
        LevelMeter n;
        n.feed(s16le(std::vector<std::int16_t>(c.samples, 1000)));
        n.finish();
        EXPECT_EQ(n.levels().size(), c.blocks) << c.samples;
        // A partial block counts as a full 500 ms, so a single sample already reports 500.
        EXPECT_EQ(n.analysed_ms(), c.blocks * 500) << c.samples;
    }
    // The one-sample last block has that sample's own level.
    std::vector<std::int16_t> s(4000, 100);
    s.push_back(16384);
    LevelMeter n;
    n.feed(s16le(s));
    n.finish();
    // The mean is taken over the samples present. Spread over 4000 samples, this lone one would
    // read about 36 dB lower.
    EXPECT_NEAR(n.levels()[1], -6.0206f, 0.001f);
}

TEST(LoudMomentsLevels, SamplesSplitAcrossReads) {
    std::vector<std::int16_t> s;
    // The multiplier scatters the values over the whole 16-bit range, so a lost or swapped byte
    // changes the levels. The 10000 samples make two full blocks and a half one.
    for (int i = 0; i < 10000; ++i) s.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    const auto bytes = s16le(s);
    LevelMeter whole;
    whole.feed(bytes);
    whole.finish();
    // The piece sizes are odd, so reads end between the two bytes of a sample and the meter must
    // carry the spare byte into the next feed. The levels must match exactly, not just closely.
    for (std::size_t piece : {1u, 3u, 4095u}) {
        LevelMeter split;
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            split.feed(std::span(bytes).subspan(i, std::min(piece, bytes.size() - i)));
        }
        split.finish();
        EXPECT_EQ(split.levels(), whole.levels()) << piece;
    }
}

// after() answers only when a new whole minute has been reached, and gives the latest one: 119500
// is still minute 1 and stays quiet, 125000 gives 2, and the jump from 185000 to 400000 gives 6
// without 4 or 5.
TEST(LoudMomentsLevels, ListeningEventOncePerMinuteOfAudio) {
    ProgressPace r;
    std::vector<std::uint64_t> minutes;
    for (std::uint64_t ms : {0, 30000, 59500, 60000, 61000, 119500, 125000, 150000, 185000, 400000}) {
        if (auto m = r.after(ms)) minutes.push_back(*m);
    }
    EXPECT_EQ(minutes, (std::vector<std::uint64_t>{1, 2, 3, 6}));
    EXPECT_EQ(listening_stage(2), "Escuchando · 2 min");
    EXPECT_EQ(final_stage(0), "0 momentos");
}

// Silent blocks are left out before the middle is chosen; with none left there is no median. In
// the last case only -30 and -10 count, and the upper of the two wins.
TEST(LoudMomentsRanking, MedianOfFiniteLevels) {
    EXPECT_EQ(median({}), std::nullopt);
    EXPECT_EQ(median({-kInf, -kInf}), std::nullopt);
    EXPECT_EQ(median({-30, -10, -20}), -20.0f);
    EXPECT_EQ(median({-30, -10, -20, -40}), -20.0f);  // the upper middle
    EXPECT_EQ(median({-kInf, -kInf, -kInf, -30, -10}), -10.0f);
}

TEST(LoudMomentsRanking, RunsAndBridging) {
    const std::vector<float> n = {-40, -20, -20, -40, -kInf, -20, -40, -40, -40, -40, -40, -40, -20};
    const auto t = loud_runs(n, -34.0f);
    // Runs hold inclusive block indices, so a single loud block is {5, 5}. The silent block 4 ends
    // a run just as a quiet one does.
    EXPECT_EQ(t, (std::vector<LoudRun>{{1, 2}, {5, 5}, {12, 12}}));
    // 5 -> bridged (5 <= 2 + 6); 12 -> a new run (12 > 5 + 6).
    EXPECT_EQ(join_runs(t), (std::vector<LoudRun>{{1, 5}, {12, 12}}));
    EXPECT_EQ(loud_runs({-kInf, -kInf}, -kInf), std::vector<LoudRun>{});  // silence is never loud
}

// A quiet bed of `blocks` blocks at -40 dB with loud blocks written over it.
std::vector<float> floor(std::size_t blocks, std::initializer_list<std::pair<std::size_t, std::size_t>> loud,
                         float level_db = -20.0f) {
    // The ranges are inclusive at both ends. The loud blocks must stay fewer than half, so that
    // the median remains -40 and a -20 dB block has a strength of 20.
    std::vector<float> v(blocks, -40.0f);
    for (auto [a, b] : loud) {
        for (std::size_t i = a; i <= b; ++i) v[i] = level_db;
    }
    return v;
}

TEST(LoudMomentsRanking, RangesAroundLoudStretches) {
    struct Case {
        const char* name;
        std::vector<float> levels;
        std::vector<LoudMoment> want;
    };
    auto peak = [](std::vector<float> v, std::size_t i, float level_db) {
        v[i] = level_db;
        return v;
    };
    // A range starts 8 s before the first loud block and ends 4 s after the last, clamped to the
    // recording: blocks 40 to 42 span 20000 to 21500, giving 12000 to 25500. Beyond 60 s it starts
    // at the later of that padded start and 30 s before the peak, then runs 60 s. With the peak at
    // 90000 it is 60000 to 120000; with the peak at 55000 the padded start 42000 is later and
    // wins.
    const Case cases[] = {
        {"constant", std::vector<float>(100, -30.0f), {}},
        {"1000 ms burst is dropped", floor(100, {{40, 41}}), {}},
        {"1500 ms burst", floor(100, {{40, 42}}), {{12000, 25500, 20000, 20.0f}}},
        {"5 quiet blocks are bridged", floor(100, {{40, 42}, {48, 50}}), {{12000, 29500, 20000, 20.0f}}},
        {"6 quiet blocks are not",
         floor(100, {{40, 42}, {49, 51}}),
         {{12000, 25500, 20000, 20.0f}, {16500, 30000, 24500, 20.0f}}},
        {"near the start", floor(100, {{2, 5}}), {{0, 7000, 1000, 20.0f}}},
        {"near the end", floor(100, {{95, 99}}), {{39500, 50000, 47500, 20.0f}}},
        {"earliest of equal peaks", peak(floor(100, {{40, 44}}), 43, -10.0f), {{12000, 26500, 21500, 30.0f}}},
        {"long stretch: 30 s before the peak",
         peak(floor(400, {{100, 219}}), 180, -10.0f),
         {{60000, 120000, 90000, 30.0f}}},
        {"long stretch: 8 s before it when later",
         peak(floor(400, {{100, 219}}), 110, -10.0f),
         {{42000, 102000, 55000, 30.0f}}},
        {"long stretch at the end of the file",
         peak(floor(300, {{180, 299}}), 295, -10.0f),
         {{117500, 150000, 147500, 30.0f}}},
        {"silence never peaks nor counts",
         [] {
             // Silencing block 42 leaves two runs of two blocks, each too short alone. The moment
             // survives because runs are joined before short ones are dropped.
             auto v = floor(100, {{40, 44}});
             v[42] = -kInf;
             for (std::size_t i = 60; i < 100; ++i) v[i] = -kInf;
             return v;
         }(),
         {{12000, 26500, 20000, 20.0f}}},
    };
    for (const auto& c : cases) EXPECT_EQ(moments(c.levels), c.want) << c.name;
}

TEST(LoudMomentsRanking, RankedByStrengthStablyAndCutAt40) {
    // 41 stretches, 10 blocks apart; strengths rise then one tie.
    std::vector<float> v(500, -40.0f);
    // Blocks 10k to 10k + 2 are loud, and the next stretch starts beyond the bridging distance, so
    // the 41 stay separate. Levels repeat every 20 stretches: strengths 11 to 29 occur twice and
    // 10 three times.
    for (std::size_t k = 0; k < 41; ++k) {
        for (std::size_t i = 0; i < 3; ++i) v[10 * k + i] = -30.0f + static_cast<float>(k % 20);
    }
    const auto m = moments(v);
    ASSERT_EQ(m.size(), 40u);
    for (std::size_t i = 1; i < m.size(); ++i) {
        EXPECT_GE(m[i - 1].strength_db, m[i].strength_db);
        if (m[i - 1].strength_db == m[i].strength_db) {
            EXPECT_LT(m[i - 1].peak_ms, m[i].peak_ms);  // equal strengths keep their time order
        }
    }
    // The weakest (k = 0, 20 and 40 at +10 dB) lose one: the latest of them.
    EXPECT_EQ(m.back().peak_ms, 20u * 10 * 500);
    // The strongest level is -30 + 19 = -11 dB, which is 29 dB above the -40 dB median.
    EXPECT_FLOAT_EQ(m.front().strength_db, 29.0f);
}

TEST(LoudMomentsRanking, AnswerJsonAndArguments) {
    EXPECT_EQ(json::to_json(std::vector<LoudMoment>{{0, 7000, 1000, 20.5f}}),
              R"([{"desde_ms":0,"hasta_ms":7000,"pico_ms":1000,"fuerza_db":20.5}])");
    // One channel at 8000 Hz is what makes 4000 samples equal 500 ms; changing the rate here
    // without the meter would shift every reported time. The final "-" sends the raw samples to
    // standard output.
    const std::vector<std::string> want = {"-v",   "error",          "-i", "/a/b.m4a", "-vn",   "-ac", "1", "-ar",
                                           "8000", "-flush_packets", "0",  "-f",       "s16le", "-"};
    EXPECT_EQ(ffmpeg_args("/a/b.m4a"), want);
}

}  // namespace
}  // namespace cvt::loud_moments

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/s16le.h"
#include "waveform/peaks.h"
#include "waveform_reference.h"

namespace cvt::waveform {
namespace {

using test::s16le;

std::vector<float> reference(const std::vector<std::uint8_t>& bytes, std::uint64_t buckets) {
    return test::waveform_reference(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                    buckets);
}

std::vector<float> scan(const std::vector<std::uint8_t>& bytes, std::uint64_t buckets) {
    PeakScanner s(buckets);
    s.feed(bytes);
    return s.peaks();
}

// Bit-for-bit: the answer is written as the shortest text of each float.
void expect_same(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        ASSERT_EQ(a, b) << what << ": bucket " << i << " got " << got[i] << " want " << want[i];
    }
}

TEST(WaveformPeaks, SmallCases) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        std::uint64_t buckets;
        std::vector<float> want;
    };
    const std::vector<Case> cases = {
        {"zero buckets", {100, 200}, 0, {}},
        {"no samples", {}, 5, {}},
        {"one bucket reads full", {0, 300, -20}, 1, {1.0f}},
        {"one silent bucket", {0, 0, 0}, 1, {0.0f}},
        // Sample k goes to k * 4 / 2: buckets 1 and 3 receive nothing.
        {"fewer samples than buckets", {16384, -32768}, 4, {0.5f, 0.0f, 1.0f, 0.0f}},
        {"silence stays unscaled", std::vector<std::int16_t>(50, 0), 7, std::vector<float>(7, 0.0f)},
        // Index 3.92 -> 3: the largest of four buckets is the reference.
        {"three equal buckets and a quiet one", {8192, 8192, 8192, 4096}, 4, {1.0f, 1.0f, 1.0f, 0.5f}},
    };
    for (const auto& c : cases) expect_same(scan(s16le(c.samples), c.buckets), c.want, c.name);
}

TEST(WaveformPeaks, MinimumSampleIsFullScale) {
    PeakScanner s(2);
    s.feed(s16le({-32768, 32767}));
    EXPECT_EQ(s.magnitudes(), (std::vector<std::uint16_t>{32768, 32767}));
    // -32768 is the reference of two buckets (index 1.96 -> 1 is the larger).
    expect_same(s.peaks(), {1.0f, 32767.0f / 32768.0f}, "full scale");
}

TEST(WaveformPeaks, AboveThe98thPercentileCapsAtOne) {
    // Bucket i holds i + 1; 100 buckets: index 98 (value 99) is the reference.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(static_cast<std::int16_t>(i + 1));
    const auto p = scan(s16le(samples), 100);
    ASSERT_EQ(p.size(), 100u);
    EXPECT_EQ(p[99], 1.0f);
    EXPECT_EQ(p[98], 1.0f);
    EXPECT_EQ(p[97], 98.0f / 99.0f);
    EXPECT_EQ(p[0], (1.0f / 32768.0f) / (99.0f / 32768.0f));
    // 50 buckets: 50 * 0.98 rounds to 49.0 in single precision, the largest.
    samples.resize(50);
    const auto q = scan(s16le(samples), 50);
    EXPECT_EQ(q[49], 1.0f);
    EXPECT_EQ(q[48], 49.0f / 50.0f);
}

TEST(WaveformPeaks, PiecesOfAnySizeAndATrailingOddByte) {
    std::mt19937 rng(7);
    std::vector<std::int16_t> samples(3001);
    for (auto& s : samples) s = static_cast<std::int16_t>(rng());
    auto bytes = s16le(samples);
    bytes.push_back(0x7f);  // half a sample: ignored
    const auto want = reference(bytes, 37);
    for (std::size_t piece : {1u, 3u, 7u, 4096u}) {
        PeakScanner s(37);
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            s.feed(std::span(bytes).subspan(i, std::min(piece, bytes.size() - i)));
        }
        EXPECT_EQ(s.samples(), 3001u);
        expect_same(s.peaks(), want, "piece " + std::to_string(piece));
    }
}

// Signals that put the largest sample of a bucket anywhere: at a bucket's
// edge, inside merged chunks, on a rising ramp (one record per sample).
std::vector<std::int16_t> signal(int kind, std::size_t n, std::mt19937& rng) {
    std::vector<std::int16_t> s(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k);
        switch (kind) {
            case 0: s[k] = static_cast<std::int16_t>(rng()); break;
            case 1: s[k] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(t * 0.7) * (t / n))); break;
            case 2: s[k] = static_cast<std::int16_t>(k % 32768); break;                           // rising ramp
            case 3: s[k] = static_cast<std::int16_t>(-static_cast<int>((n - k) % 32768)); break;  // falling
            case 4: s[k] = (rng() % 97 == 0) ? static_cast<std::int16_t>(rng() % 65536 - 32768) : 0; break;
            default: s[k] = static_cast<std::int16_t>((rng() % 200) * ((k / 500) % 3)); break;
        }
    }
    return s;
}

TEST(WaveformPeaks, StreamingMatchesTheWholeBufferComputation) {
    std::mt19937 rng(12);
    const std::uint64_t bucket_counts[] = {1, 2, 3, 7, 64, 100, 997, 4000};
    const std::size_t lengths[] = {1, 2, 5, 63, 64, 65, 1000, 8191, 8192, 8193, 30011};
    for (int kind = 0; kind < 6; ++kind) {
        for (std::uint64_t b : bucket_counts) {
            for (std::size_t n : lengths) {
                const auto bytes = s16le(signal(kind, n, rng));
                PeakScanner s(b);
                // Uneven pieces, as a pipe delivers them.
                for (std::size_t i = 0; i < bytes.size();) {
                    const std::size_t piece = std::min<std::size_t>(1 + rng() % 9000, bytes.size() - i);
                    s.feed(std::span(bytes).subspan(i, piece));
                    i += piece;
                }
                expect_same(
                    s.peaks(), reference(bytes, b),
                    "kind " + std::to_string(kind) + " buckets " + std::to_string(b) + " samples " + std::to_string(n));
            }
        }
    }
}

TEST(WaveformPeaks, KeepsAboutTwoChunksPerBucketWhateverTheLength) {
    // Ten minutes of noise at 2000 samples a second, 200 buckets.
    std::mt19937 rng(3);
    PeakScanner s(200);
    std::vector<std::int16_t> piece(2000);
    for (int second = 0; second < 600; ++second) {
        for (auto& v : piece) v = static_cast<std::int16_t>(rng());
        s.feed(s16le(piece));
    }
    EXPECT_EQ(s.samples(), 1'200'000u);
    EXPECT_LE(s.chunks(), 400u);
    // A few dozen records per chunk, against 1.2 million samples.
    EXPECT_LT(s.records(), 400u * 40u);
}

TEST(WaveformPeaks, FfmpegCommandLine) {
    EXPECT_EQ(ffmpeg_args("/v/a b.mp4"),
              (std::vector<std::string>{"-v", "error", "-i", "/v/a b.mp4", "-vn", "-ac", "1", "-ar", "2000",
                                        "-flush_packets", "0", "-f", "s16le", "-"}));
}

}  // namespace
}  // namespace cvt::waveform

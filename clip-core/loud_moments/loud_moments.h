#pragma once
// Loud stretches of a long soundtrack: the audio arrives as 8 kHz mono s16le,
// is reduced to one loudness level per 500 ms block, and the blocks that
// stand 6 dB above the file's median become ranked moments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::loud_moments {

inline constexpr std::uint32_t kSamplesPerSecond = 8000;
inline constexpr std::uint32_t kSamplesPerBlock = 4000;
inline constexpr std::uint64_t kMsPerBlock = 500;
inline constexpr std::size_t kMaxMoments = 40;

struct LoudMoment {
    std::uint64_t from_ms = 0;
    std::uint64_t to_ms = 0;
    std::uint64_t peak_ms = 0;
    float strength_db = 0.0f;
    bool operator==(const LoudMoment&) const = default;
};

// 20·log10(rms) of a block from its sum of squares; -inf for pure silence.
float level_db(double sum_of_squares, std::uint64_t samples);

// Turns a byte stream of s16le samples into block levels, whatever the sizes
// of the pieces it arrives in (a sample split across two pieces included).
class LevelMeter {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // Closes a partial last block, if any samples are in it.
    void finish();
    const std::vector<float>& levels() const { return levels_; }
    // Milliseconds covered by the complete blocks so far.
    std::uint64_t analysed_ms() const { return levels_.size() * kMsPerBlock; }

private:
    void close_block();

    std::vector<float> levels_;
    double sum_ = 0.0;
    std::uint32_t count_ = 0;
    std::optional<std::uint8_t> odd_byte_;
};

// Decides when the "listening" progress goes out: once per minute of audio.
class ProgressPace {
public:
    // The minute to report for this much analysed audio, or none yet.
    std::optional<std::uint64_t> after(std::uint64_t analysed_ms);

private:
    std::uint64_t last_ms_ = 0;
};

// The median of the finite levels (upper middle), or none when every block is silent.
std::optional<float> median(const std::vector<float>& levels);

// Runs of consecutive blocks at or above the threshold, [first, last].
struct LoudRun {
    std::size_t first = 0, last = 0;
    bool operator==(const LoudRun&) const = default;
};
std::vector<LoudRun> loud_runs(const std::vector<float>& levels, float threshold);
// Bridges gaps of up to five quiet blocks.
std::vector<LoudRun> join_runs(const std::vector<LoudRun>& runs);

// The whole ranking: at most 40 moments, most forceful first.
std::vector<LoudMoment> moments(const std::vector<float>& levels);

// The progress texts.
std::string listening_stage(std::uint64_t minutes);
std::string final_stage(std::size_t moments);

// FFmpeg's arguments (without the program).
std::vector<std::string> ffmpeg_args(const std::string& path);

}  // namespace cvt::loud_moments

namespace cvt::json {

template <>
struct Record<loud_moments::LoudMoment> {
    static constexpr std::string_view name = "MomentoSonoro";
    static const auto& fields() {
        using R = loud_moments::LoudMoment;
        static const auto f = std::make_tuple(field("desde_ms", &R::from_ms), field("hasta_ms", &R::to_ms),
                                              field("pico_ms", &R::peak_ms), field("fuerza_db", &R::strength_db));
        return f;
    }
};

}  // namespace cvt::json

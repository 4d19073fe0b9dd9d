/*
 * Reduces PCM samples to block levels and then picks the loud passages out of the finished list.
 * LevelMeter carries its sums and a split sample from one feed to the next, and finish must follow
 * the last piece for a partial block to count. moments needs the whole list, because its threshold
 * rests on the median of all blocks; it finds runs, joins near ones, puts a window around each and
 * ranks the result.
 */
#include "loud_moments/loud_moments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cvt::loud_moments {

namespace {
constexpr float kAboveMedianDb = 6.0f;
constexpr std::size_t kBridgeBlocks = 6;  // a run joins when it starts at most this many blocks after the last
constexpr std::uint64_t kMinimumMs = 1500;
constexpr std::uint64_t kBeforeMs = 8000;
constexpr std::uint64_t kAfterMs = 4000;
constexpr std::uint64_t kMaxWindowMs = 60000;
constexpr std::uint64_t kBeforePeakMs = 30000;
constexpr std::uint64_t kReportEveryMs = 60000;
}  // namespace

float level_db(double sum_of_squares, std::uint64_t samples) {
    // `samples` must not be zero. A full-scale square wave has a mean of 1.0 and gives 0 dB; half
    // that amplitude gives about -6 dB.
    const double mean = sum_of_squares / static_cast<double>(samples);
    if (mean == 0.0) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(20.0 * std::log10(std::sqrt(mean)));
}

void LevelMeter::close_block() {
    levels_.push_back(level_db(sum_, count_));
    sum_ = 0.0;
    count_ = 0;
}

void LevelMeter::feed(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    auto add_sample = [this](std::uint8_t lo, std::uint8_t hi) {
        // The low byte comes first: 0x00 then 0x80 form 0x8000, which is -32768 as a signed sample
        // and -1.0 after scaling.
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        const double x = static_cast<double>(s) / 32768.0;
        sum_ += x * x;
        if (++count_ == kSamplesPerBlock) close_block();
    };
    // Completes the sample whose low byte ended the previous piece. An empty piece leaves that
    // byte waiting.
    if (odd_byte_ && !bytes.empty()) {
        add_sample(*odd_byte_, bytes[0]);
        odd_byte_.reset();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) add_sample(bytes[i], bytes[i + 1]);
    if (i < bytes.size()) odd_byte_ = bytes[i];
}

void LevelMeter::finish() {
    // Without this test an input that ends on a block boundary would divide by a zero count. A
    // lone odd byte is left out.
    if (count_ > 0) close_block();
}

std::optional<std::uint64_t> ProgressPace::after(std::uint64_t ms) {
    if (ms < last_ms_ + kReportEveryMs) return std::nullopt;
    // Counts on from the time of this report, not from the minute mark: after a report at 60500
    // the next one needs 120500.
    last_ms_ = ms;
    return ms / 60000;
}

std::optional<float> median(const std::vector<float>& levels) {
    std::vector<float> finite;
    finite.reserve(levels.size());
    for (float v : levels) {
        if (std::isfinite(v)) finite.push_back(v);
    }
    if (finite.empty()) return std::nullopt;
    const auto mid = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2);
    // Only the middle element has to be in its place, so a full sort is not needed; the copy
    // leaves the caller's block order intact.
    std::nth_element(finite.begin(), mid, finite.end());
    return *mid;
}

std::vector<LoudRun> loud_runs(const std::vector<float>& levels, float threshold) {
    std::vector<LoudRun> out;
    bool inside = false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool loud = std::isfinite(levels[i]) && levels[i] >= threshold;
        if (loud && !inside) out.push_back({i, i});
        if (loud) out.back().last = i;
        inside = loud;
    }
    return out;
}

std::vector<LoudRun> join_runs(const std::vector<LoudRun>& runs) {
    std::vector<LoudRun> out;
    for (const auto& t : runs) {
        // With a run ending at block 10, one starting at 16 is joined and one starting at 17
        // stands alone.
        if (!out.empty() && t.first <= out.back().last + kBridgeBlocks) {
            out.back().last = t.last;
        } else {
            out.push_back(t);
        }
    }
    return out;
}

std::vector<LoudMoment> moments(const std::vector<float>& levels) {
    const auto med = median(levels);
    if (!med) return {};
    const float threshold = *med + kAboveMedianDb;
    const std::uint64_t total_ms = levels.size() * kMsPerBlock;

    std::vector<LoudMoment> out;
    for (const auto& t : join_runs(loud_runs(levels, threshold))) {
        std::size_t peak = t.first;
        float best = -std::numeric_limits<float>::infinity();
        for (std::size_t i = t.first; i <= t.last; ++i) {
            if (std::isfinite(levels[i]) && levels[i] > best) {
                best = levels[i];
                peak = i;
            }
        }
        const std::uint64_t start_ms = t.first * kMsPerBlock;
        const std::uint64_t end_ms = (t.last + 1) * kMsPerBlock;
        // Measured after joining, so bridged quiet blocks count too; at 500 ms each, a run needs
        // three blocks.
        if (end_ms - start_ms < kMinimumMs) continue;
        std::uint64_t from = start_ms >= kBeforeMs ? start_ms - kBeforeMs : 0;
        std::uint64_t to = std::min(end_ms + kAfterMs, total_ms);
        const std::uint64_t peak_ms = peak * kMsPerBlock;
        // A window that is too long is cut around its peak. Blocks 100 to 299 with the peak at 200
        // first give 42000 to 154000; the peak at 100000 then moves the start to 70000 and the end
        // to 130000, if the audio lasts that long.
        if (to - from > kMaxWindowMs) {
            from = std::max(from, peak_ms >= kBeforePeakMs ? peak_ms - kBeforePeakMs : 0);
            to = std::min(from + kMaxWindowMs, total_ms);
        }
        if (to <= from) continue;
        out.push_back({from, to, peak_ms, levels[peak] - *med});
    }
    // Equal strengths stay in time order. The cut to kMaxMoments has to follow the sort, or it
    // would drop late moments instead of weak ones.
    std::stable_sort(out.begin(), out.end(),
                     [](const LoudMoment& a, const LoudMoment& b) { return a.strength_db > b.strength_db; });
    if (out.size() > kMaxMoments) out.resize(kMaxMoments);
    return out;
}

std::string listening_stage(std::uint64_t minutes) { return "Escuchando · " + std::to_string(minutes) + " min"; }
std::string final_stage(std::size_t moments) { return std::to_string(moments) + " momentos"; }

// The output format has to match what LevelMeter::feed assumes: one channel, 16-bit little-endian,
// at kSamplesPerSecond.
std::vector<std::string> ffmpeg_args(const std::string& path) {
    // Without "-flush_packets 0" FFmpeg flushes every few hundred bytes into a
    // pipe, which costs more than the decoding of a long broadcast.
    return {"-v", "error", "-i",    path, "-vn", "-ac", "1", "-ar", std::to_string(kSamplesPerSecond), "-flush_packets",
            "0",  "-f",    "s16le", "-"};
}

}  // namespace cvt::loud_moments

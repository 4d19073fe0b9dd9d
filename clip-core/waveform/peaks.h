#pragma once
// The loudness envelope behind the trim bar: FFmpeg decimates the audio to
// 2000 samples per second, mono, s16le; the samples are split into a fixed
// number of equal buckets by position (sample k of n goes to bucket
// k * buckets / n), each bucket keeps its largest magnitude, and the list is
// scaled so that the 98th-percentile bucket reaches 1.0.
//
// The bucket of a sample depends on the total count n, which is only known at
// the end of the stream. PeakScanner still reads the stream once and keeps
// far less than the audio: see peaks.cpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::waveform {

inline constexpr std::uint32_t kSampleRate = 2000;
// The page asks for at most 4000; anything far beyond is refused before
// anything is allocated for it.
inline constexpr std::uint64_t kMaxBuckets = 100'000;
inline constexpr std::string_view kTooManyBucketsText =
    "No se pueden calcular más de 100000 picos para la onda de audio.";

// FFmpeg's arguments (without the program).
std::vector<std::string> ffmpeg_args(const std::string& path);

// Turns a stream of s16le bytes, in pieces of any size (a sample split across
// two pieces included, a trailing odd byte ignored), into the bucket peaks.
class PeakScanner {
public:
    explicit PeakScanner(std::uint64_t buckets);

    void feed(std::span<const std::uint8_t> bytes);
    std::uint64_t samples() const { return samples_; }

    // The largest |sample| of each bucket as an unsigned magnitude (-32768
    // gives 32768); 0 for a bucket no sample falls in. Empty when there are
    // no buckets or no samples.
    std::vector<std::uint16_t> magnitudes() const;
    // The magnitudes as fractions of full scale, scaled (scale_peaks).
    std::vector<float> peaks() const;

    // How many prefix/suffix records are held: what the memory use follows.
    std::size_t records() const { return left_.size() + right_.size(); }
    std::size_t chunks() const { return chunk_max_.size(); }

private:
    struct Rec {
        std::uint32_t offset = 0;  // within its chunk
        std::uint16_t value = 0;
    };

    // Samples that all fall in the open chunk.
    void run(std::span<const std::uint16_t> v);
    void merge_pairs();
    std::size_t left_end(std::size_t c) const;
    std::size_t right_end(std::size_t c) const;
    std::uint16_t max_before(std::size_t c, std::uint64_t offset) const;
    std::uint16_t max_from(std::size_t c, std::uint64_t offset) const;

    std::uint64_t buckets_ = 0;
    std::uint64_t samples_ = 0;
    std::uint64_t chunk_size_ = 1;  // a power of two
    std::uint64_t offset_ = 0;      // of the next sample in the open chunk
    std::vector<std::uint16_t> chunk_max_;
    // Per chunk, where its records start in left_ / right_.
    std::vector<std::size_t> left_begin_, right_begin_;
    // Left records: the samples larger than every sample before them in the
    // chunk (rising values). Right records: the samples larger than every
    // sample after them (falling values). Together they answer the largest
    // magnitude of any prefix or suffix of a chunk exactly.
    std::vector<Rec> left_, right_;
    int odd_byte_ = -1;
    // Scratch space, kept between pieces.
    std::vector<std::uint16_t> mags_;
    std::vector<Rec> run_right_;
};

// Scales peaks by the 98th-percentile value (index buckets * 0.98 in single
// precision, truncated) so that it reaches 1.0, capping above it at 1.0.
// All-zero peaks stay as they are.
void scale_peaks(std::vector<float>& peaks);

}  // namespace cvt::waveform

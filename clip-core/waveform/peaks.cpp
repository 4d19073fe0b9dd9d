#include "waveform/peaks.h"

#include <algorithm>
#include <limits>

// How the stream is kept. The samples are grouped in chunks of chunk_size_
// samples (a power of two). A bucket is at least floor(n / buckets) samples
// wide, so as long as the chunk size stays at or below that, every bucket is
// a suffix of one chunk, whole chunks, and a prefix of another chunk. A chunk
// therefore keeps its maximum and the records that answer its prefix and
// suffix maxima exactly. When the chunks reach twice the bucket count they
// are merged in pairs (the chunk size doubles, which the rule above still
// allows since n >= the samples seen), so about 2 * buckets chunks are held
// whatever the length. Records of ordinary sound grow with the logarithm of
// the chunk size; only a signal rising without pause in every chunk keeps one
// record per sample.

namespace cvt::waveform {

namespace {
// Chunks stop growing here so record offsets fit 32 bits; beyond it (weeks of
// audio at one bucket) more chunks are simply kept.
constexpr std::uint64_t kMaxChunkSize = std::uint64_t{1} << 30;

using u128 = unsigned __int128;

// First sample of bucket b: the smallest k with k * buckets >= b * n.
std::uint64_t bucket_start(std::uint64_t b, std::uint64_t n, std::uint64_t buckets) {
    const u128 num = static_cast<u128>(b) * n;
    return static_cast<std::uint64_t>((num + buckets - 1) / buckets);
}

// A float to an unsigned index the way a saturating cast does it: negative
// and not-a-number give 0, too large gives the largest value.
std::size_t saturating_index(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(f);
}
}  // namespace

std::vector<std::string> ffmpeg_args(const std::string& path) {
    // Without "-flush_packets 0" FFmpeg writes every small packet to the pipe
    // on its own, which costs more than decoding the file.
    return {"-v", "error", "-i",    path, "-vn", "-ac", "1", "-ar", std::to_string(kSampleRate), "-flush_packets",
            "0",  "-f",    "s16le", "-"};
}

PeakScanner::PeakScanner(std::uint64_t buckets) : buckets_(buckets) {}

void PeakScanner::feed(std::span<const std::uint8_t> bytes) {
    if (buckets_ == 0) {
        // Nothing will be answered; only the count is kept.
        const std::uint64_t total = bytes.size() + (odd_byte_ >= 0 ? 1 : 0);
        samples_ += total / 2;
        odd_byte_ = (total % 2 == 1) ? 0 : -1;
        return;
    }
    auto magnitude = [](std::uint8_t lo, std::uint8_t hi) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        return static_cast<std::uint16_t>(s < 0 ? -static_cast<std::int32_t>(s) : s);
    };
    mags_.clear();
    mags_.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    if (odd_byte_ >= 0 && !bytes.empty()) {
        mags_.push_back(magnitude(static_cast<std::uint8_t>(odd_byte_), bytes[0]));
        odd_byte_ = -1;
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) mags_.push_back(magnitude(bytes[i], bytes[i + 1]));
    if (i < bytes.size()) odd_byte_ = bytes[i];

    std::span<const std::uint16_t> rest(mags_);
    while (!rest.empty()) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_ - offset_, rest.size()));
        run(rest.first(room));
        rest = rest.subspan(room);
    }
}

void PeakScanner::run(std::span<const std::uint16_t> v) {
    if (offset_ == 0) {
        chunk_max_.push_back(0);
        left_begin_.push_back(left_.size());
        right_begin_.push_back(right_.size());
    }
    const auto base = static_cast<std::uint32_t>(offset_);
    std::uint16_t top = chunk_max_.back();
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (v[k] > top) {
            top = v[k];
            left_.push_back({base + static_cast<std::uint32_t>(k), top});
        }
    }
    // The run's own suffix records, found from its end, then joined to the
    // chunk's: earlier records no larger than the run's maximum are dropped.
    run_right_.clear();
    std::uint16_t from_end = 0;
    for (std::size_t k = v.size(); k-- > 0;) {
        if (v[k] > from_end) {
            from_end = v[k];
            run_right_.push_back({base + static_cast<std::uint32_t>(k), from_end});
        }
    }
    const std::size_t floor = right_begin_.back();
    while (right_.size() > floor && right_.back().value <= from_end) right_.pop_back();
    right_.insert(right_.end(), run_right_.rbegin(), run_right_.rend());
    chunk_max_.back() = top;

    samples_ += v.size();
    offset_ += v.size();
    if (offset_ == chunk_size_) {
        offset_ = 0;
        const std::size_t n = chunk_max_.size();
        if (n >= 2 * buckets_ && n % 2 == 0 && chunk_size_ < kMaxChunkSize) merge_pairs();
    }
}

void PeakScanner::merge_pairs() {
    const std::size_t n = chunk_max_.size();
    std::vector<std::uint16_t> max;
    std::vector<std::size_t> lb, rb;
    std::vector<Rec> left, right;
    max.reserve(n / 2);
    lb.reserve(n / 2);
    rb.reserve(n / 2);
    left.reserve(left_.size());
    right.reserve(right_.size());
    const auto shift = static_cast<std::uint32_t>(chunk_size_);
    for (std::size_t a = 0; a < n; a += 2) {
        const std::size_t b = a + 1;
        const std::uint16_t ma = chunk_max_[a];
        const std::uint16_t mb = chunk_max_[b];
        max.push_back(std::max(ma, mb));

        lb.push_back(left.size());
        left.insert(left.end(), left_.begin() + static_cast<std::ptrdiff_t>(left_begin_[a]),
                    left_.begin() + static_cast<std::ptrdiff_t>(left_end(a)));
        for (std::size_t i = left_begin_[b]; i < left_end(b); ++i) {
            if (left_[i].value > ma) left.push_back({left_[i].offset + shift, left_[i].value});
        }

        rb.push_back(right.size());
        for (std::size_t i = right_begin_[a]; i < right_end(a); ++i) {
            if (right_[i].value > mb) right.push_back(right_[i]);
        }
        for (std::size_t i = right_begin_[b]; i < right_end(b); ++i) {
            right.push_back({right_[i].offset + shift, right_[i].value});
        }
    }
    chunk_max_ = std::move(max);
    left_begin_ = std::move(lb);
    right_begin_ = std::move(rb);
    left_ = std::move(left);
    right_ = std::move(right);
    chunk_size_ *= 2;
}

std::size_t PeakScanner::left_end(std::size_t c) const {
    return c + 1 < left_begin_.size() ? left_begin_[c + 1] : left_.size();
}

std::size_t PeakScanner::right_end(std::size_t c) const {
    return c + 1 < right_begin_.size() ? right_begin_[c + 1] : right_.size();
}

std::uint16_t PeakScanner::max_before(std::size_t c, std::uint64_t offset) const {
    const auto first = left_.begin() + static_cast<std::ptrdiff_t>(left_begin_[c]);
    const auto last = left_.begin() + static_cast<std::ptrdiff_t>(left_end(c));
    const auto it = std::partition_point(first, last, [&](const Rec& r) { return r.offset < offset; });
    return it == first ? 0 : std::prev(it)->value;
}

std::uint16_t PeakScanner::max_from(std::size_t c, std::uint64_t offset) const {
    const auto first = right_.begin() + static_cast<std::ptrdiff_t>(right_begin_[c]);
    const auto last = right_.begin() + static_cast<std::ptrdiff_t>(right_end(c));
    const auto it = std::partition_point(first, last, [&](const Rec& r) { return r.offset < offset; });
    return it == last ? 0 : it->value;
}

std::vector<std::uint16_t> PeakScanner::magnitudes() const {
    const std::uint64_t n = samples_;
    if (n == 0 || buckets_ == 0) return {};
    std::vector<std::uint16_t> out(buckets_, 0);
    const std::uint64_t s = chunk_size_;
    std::uint64_t l = 0;
    for (std::uint64_t b = 0; b < buckets_; ++b) {
        const std::uint64_t r = bucket_start(b + 1, n, buckets_);
        if (l < r) {
            const std::uint64_t cl = l / s;
            const std::uint64_t cr = (r - 1) / s;
            std::uint16_t v = 0;
            if (cl == cr) {
                // A bucket inside one chunk is that whole chunk.
                v = l == cl * s ? max_before(cl, r - cl * s) : max_from(cl, l - cl * s);
            } else {
                v = max_from(cl, l - cl * s);
                for (std::uint64_t c = cl + 1; c < cr; ++c) v = std::max(v, chunk_max_[c]);
                v = std::max(v, max_before(cr, r - cr * s));
            }
            out[b] = v;
        }
        l = r;
    }
    return out;
}

std::vector<float> PeakScanner::peaks() const {
    const auto mags = magnitudes();
    std::vector<float> out;
    out.reserve(mags.size());
    for (const std::uint16_t m : mags) out.push_back(static_cast<float>(m) * (1.0f / 32768.0f));
    scale_peaks(out);
    return out;
}

void scale_peaks(std::vector<float>& peaks) {
    if (peaks.empty()) return;
    const std::size_t index = std::min(saturating_index(static_cast<float>(peaks.size()) * 0.98f), peaks.size() - 1);
    std::vector<float> sorted = peaks;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    const float reference = sorted[index];
    if (!(reference > 0.0f)) return;
    for (float& p : peaks) p = std::min(p / reference, 1.0f);
}

}  // namespace cvt::waveform

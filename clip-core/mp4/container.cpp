/*
 * Reads the box structure of MP4 files through a ByteSource, without decoding any media, to tell
 * whether a file is playable or whole and how its video frames are spaced. Two walkers carry the
 * rest: read_boxes is lenient and returns what it could list, while walk_to_end refuses the file
 * at the first box that does not fit. check joins the container test, the moov inspection and the
 * repair estimates into one answer. The functions at the end turn durations, progress lines and
 * byte counts into figures to report. Data that cannot be read is answered with zero, false, no
 * value or a shorter list.
 */
#include "mp4/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "text/ascii.h"
#include "text/unicode_space.h"
#include "util/saturating.h"

namespace cvt::mp4 {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using util::sat_add;
using util::sat_mul;

// Big-endian, as MP4 stores its numbers: 00 00 02 58 gives 600. n may be at most 8, or the first
// bytes are shifted out.
std::uint64_t be(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// n must not exceed the 8-byte buffer. On failure `out` keeps its old value, which video_timescale
// relies on when it ignores the result.
bool read_be(ByteSource& f, std::uint64_t offset, std::size_t n, std::uint64_t& out) {
    std::array<unsigned char, 8> b{};
    if (!f.read_at(offset, std::span(b.data(), n))) return false;
    out = be(b.data(), n);
    return true;
}

// Zero stands for "no duration known": a failed read and a zero time scale both give it, and
// playable() treats it that way for fragmented files.
std::uint64_t mvhd_duration_ms(ByteSource& f, const Mp4Box& mvhd) {
    const std::uint64_t body = sat_add(mvhd.offset, mvhd.header);
    std::uint64_t version = 0;
    if (!read_be(f, body, 1, version)) return 0;
    // Version byte, three flag bytes, then the creation and modification
    // times: 8 bytes each in version 1, 4 bytes each otherwise.
    const bool long_form = version == 1;
    const std::uint64_t scale_at = sat_add(body, long_form ? 20 : 12);
    std::uint64_t scale = 0;
    std::uint64_t duration = 0;
    if (!read_be(f, scale_at, 4, scale)) return 0;
    if (!read_be(f, sat_add(scale_at, 4), long_form ? 8 : 4, duration)) return 0;
    if (scale == 0) return 0;
    // Multiplied before dividing to keep the milliseconds: 1500 units at a scale of 600 give 2500,
    // where dividing first would give 2000.
    return sat_mul(duration, 1000) / scale;
}

bool has_mp4_name(const std::filesystem::path& name) {
    const std::string ext = text::ascii_lower(name.extension().string());
    return ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

}  // namespace

bool MemorySource::read_at(std::uint64_t offset, std::span<unsigned char> out) {
    // Compares by subtraction, because offset + out.size() could wrap around for an offset taken
    // from a damaged box.
    if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

FileSource::FileSource(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

std::optional<std::uint64_t> FileSource::length() const {
    struct stat st {};
    // Pipes, devices and directories have no length to walk through, so just a regular file gets
    // an answer.
    if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FileSource::read_at(std::uint64_t offset, std::span<unsigned char> out) {
    if (!fd_ || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked for, so the loop goes on until the span is full. An
        // interrupted call is repeated; the end of the file counts as failure, and `out` may then
        // be partly filled.
        const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Lists the boxes that lie side by side in [from, to), without entering them. A fault ends the
// list but keeps the boxes before it, so a moov ahead of damaged data is still found. A box is
// listed even when its size runs past `to`; use walk_to_end where that matters.
std::vector<Mp4Box> read_boxes(ByteSource& f, std::uint64_t from, std::uint64_t to) {
    std::vector<Mp4Box> boxes;
    std::uint64_t pos = from;
    while (boxes.size() < kMaxBoxes && pos < to && to - pos >= 8) {
        std::array<unsigned char, 8> h{};
        if (!f.read_at(pos, h)) break;
        Mp4Box c;
        c.offset = pos;
        c.size = be(h.data(), 4);
        std::memcpy(c.kind.data(), h.data() + 4, 4);
        // Size 1 announces that the true size follows the kind as a 64-bit number, which makes the
        // header 16 bytes long.
        if (c.size == 1) {
            if (!read_be(f, sat_add(pos, 8), 8, c.size)) break;
            c.header = 16;
        }
        // Size 0 ("to the end of the file") ends the list like any size too
        // small to hold its own header.
        if (c.size < 8) break;
        boxes.push_back(c);
        // Sizes below 8 have been turned away by now, so the position moves forward on each round.
        pos = sat_add(pos, c.size);
    }
    return boxes;
}

Mp4Wrapper inspect_wrapper(ByteSource& f, std::uint64_t length) {
    Mp4Wrapper e;
    const auto top_level = read_boxes(f, 0, length);
    auto moov = std::find_if(top_level.begin(), top_level.end(), [](const Mp4Box& c) { return c.is("moov"); });
    if (moov == top_level.end()) return e;
    e.has_moov = true;
    const auto children = read_boxes(f, sat_add(moov->offset, moov->header), sat_add(moov->offset, moov->size));
    // An "mvex" box inside moov announces that media may follow in fragments, in which case the
    // moov itself may tell no duration.
    e.fragmented = std::any_of(children.begin(), children.end(), [](const Mp4Box& c) { return c.is("mvex"); });
    auto mvhd = std::find_if(children.begin(), children.end(), [](const Mp4Box& c) { return c.is("mvhd"); });
    if (mvhd != children.end()) e.duration_ms = mvhd_duration_ms(f, *mvhd);
    return e;
}

Mp4Wrapper inspect_wrapper(const std::filesystem::path& path) {
    FileSource f(path);
    // An unreadable file is taken as zero bytes long, which lists no boxes and so reports no moov.
    return inspect_wrapper(f, f.length().value_or(0));
}

namespace {

// Walks the top-level boxes to `length`, telling `seen` each one's kind;
// false when one runs past the end, more than kMaxWholeBoxes are there, or
// `seen` turns a kind down.
template <typename Seen>
bool walk_to_end(ByteSource& f, std::uint64_t length, Seen&& seen) {
    std::uint64_t pos = 0;
    for (std::size_t n = 0; pos < length; ++n) {
        // Tested while bytes remain, so a file of exactly kMaxWholeBoxes boxes still passes. Fewer
        // than 8 bytes left over cannot hold a header.
        if (n == kMaxWholeBoxes || length - pos < 8) return false;
        std::array<unsigned char, 8> h{};
        if (!f.read_at(pos, h)) return false;
        std::uint64_t size = be(h.data(), 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (length - pos < 16 || !read_be(f, pos + 8, 8, size)) return false;
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box reaches the end of the file, so it is the last one and the
            // loop stops after it.
            size = length - pos;
        }
        // The size is held against the bytes that are left, which keeps pos + size from
        // overflowing: at position 40 of 100, a box of 61 bytes is refused. A size below the
        // header would point back into the header itself.
        if (size < header || size > length - pos) return false;
        // The view points into the local header buffer, so `seen` must not keep it beyond the
        // call.
        if (!seen(std::string_view(reinterpret_cast<const char*>(h.data()) + 4, 4))) return false;
        pos += size;
    }
    return true;
}

}  // namespace

namespace {

// The pointer returned points into `held`, which must outlive it and stay unchanged. `parent` must
// not be an element of `held`, since the vector is replaced while the parent is in use.
const Mp4Box* child_of(ByteSource& f, const Mp4Box& parent, std::string_view kind, std::vector<Mp4Box>& held) {
    held = read_boxes(f, sat_add(parent.offset, parent.header), sat_add(parent.offset, parent.size));
    const auto it = std::find_if(held.begin(), held.end(), [&](const Mp4Box& b) { return b.is(kind); });
    return it == held.end() ? nullptr : &*it;
}

// The track's time scale ("mdhd") and whether its handler ("hdlr") is a picture's.
std::optional<std::uint64_t> video_timescale(ByteSource& f, const Mp4Box& mdia) {
    const auto boxes = read_boxes(f, sat_add(mdia.offset, mdia.header), sat_add(mdia.offset, mdia.size));
    std::uint64_t scale = 0, handler = 0, version = 0;
    for (const auto& b : boxes) {
        const std::uint64_t body = sat_add(b.offset, b.header);
        // The scale follows the same version-dependent times as in "mvhd", hence the offsets 20
        // and 12. If the read fails, scale stays 0 and the track is turned down below.
        if (b.is("mdhd") && read_be(f, body, 1, version)) read_be(f, sat_add(body, version == 1 ? 20 : 12), 4, scale);
        // The handler kind comes after the version and flags (4 bytes) and another 4-byte field.
        // Both boxes are read before judging, as they may come in either order.
        if (b.is("hdlr")) read_be(f, sat_add(body, 8), 4, handler);
    }
    constexpr std::uint64_t kVide = 0x76696465;  // "vide"
    if (handler != kVide || scale == 0) return std::nullopt;
    return scale;
}

}  // namespace

// Describes the first video track that has a usable time scale, from its "stts" table of (frame
// count, ticks per frame) runs. Tracks without "mdia" and those that are not video are passed
// over, but once a video track is chosen, a missing or unreadable table ends the search with no
// value.
std::optional<VideoTiming> video_timing(ByteSource& f, std::uint64_t length) {
    const auto top = read_boxes(f, 0, length);
    const auto moov = std::find_if(top.begin(), top.end(), [](const Mp4Box& b) { return b.is("moov"); });
    if (moov == top.end()) return std::nullopt;
    for (const auto& trak : read_boxes(f, sat_add(moov->offset, moov->header), sat_add(moov->offset, moov->size))) {
        if (!trak.is("trak")) continue;
        // One vector for each level, because the box pointers below point into them and the next
        // child_of call still reads its parent.
        std::vector<Mp4Box> in_trak, in_mdia, in_minf, in_stbl;
        const Mp4Box* mdia = child_of(f, trak, "mdia", in_trak);
        if (!mdia) continue;
        const auto scale = video_timescale(f, *mdia);
        if (!scale) continue;
        const Mp4Box* minf = child_of(f, *mdia, "minf", in_mdia);
        const Mp4Box* stbl = minf ? child_of(f, *minf, "stbl", in_minf) : nullptr;
        const Mp4Box* stts = stbl ? child_of(f, *stbl, "stts", in_stbl) : nullptr;
        if (!stts) return std::nullopt;
        const std::uint64_t body = sat_add(stts->offset, stts->header);
        std::uint64_t entries = 0;
        if (!read_be(f, sat_add(body, 4), 4, entries) || entries > (stts->size - stts->header) / 8) return std::nullopt;
        const auto us = [&](std::uint64_t ticks) {
            // The product is formed in 128 bits, since ticks times a million can exceed 64.
            // Fractions are dropped: 3003 ticks at a scale of 90000 give 33366 microseconds.
            return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * 1'000'000 / *scale);
        };
        VideoTiming t;
        std::uint64_t ticks = 0;
        std::vector<unsigned char> buf(8 * 4096);
        for (std::uint64_t e = 0; e < entries;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entries - e, 4096));
            // Entries start 8 bytes into the body, after version, flags and the entry count. They
            // are read in batches of up to 4096, so a long table needs neither one read per entry
            // nor memory for all of it.
            if (!f.read_at(sat_add(body, 8 + e * 8), std::span(buf.data(), n * 8))) return std::nullopt;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t count = be(&buf[k * 8], 4), delta = be(&buf[k * 8 + 4], 4);
                if (count == 0) continue;
                // `ticks` is still the start of this run, so the first run of frames that do not
                // advance is recorded at the time where it begins.
                if (delta == 0 && !t.stalled_at_us) t.stalled_at_us = us(ticks);
                // With a scale of 600, the runs (3, 20), (1, 600), (2, 20) give a largest step of
                // 1000000 at 100000, 6 frames and a span of 1166666. The strict comparison keeps
                // the earliest of equal steps.
                if (us(delta) > t.largest_step_us) {
                    t.largest_step_us = us(delta);
                    t.largest_step_at_us = us(ticks);
                }
                t.frames = sat_add(t.frames, count);
                ticks = sat_add(ticks, sat_mul(count, delta));
            }
            e += n;
        }
        t.span_us = us(ticks);
        return t;
    }
    return std::nullopt;
}

// Accepts unknown kinds and asks for "moov" and "mdat" in either order. A file cut off inside a
// box of stated size fails, because that box then runs past the end.
bool is_whole(ByteSource& f, std::uint64_t length) {
    bool moov = false;
    bool mdat = false;
    const bool walked = walk_to_end(f, length, [&](std::string_view kind) {
        moov = moov || kind == "moov";
        mdat = mdat || kind == "mdat";
        return true;
    });
    return walked && moov && mdat;
}

bool boxes_reach_end(ByteSource& f, std::uint64_t length) {
    // Every top-level kind a media piece holds (styp, sidx, moof, mdat, ftyp,
    // moov, emsg, free…) is four letters, digits or spaces: a text or a web
    // page whose first bytes happen to read as a length fits no kind.
    const auto box_kind = [](std::string_view kind) {
        return std::all_of(kind.begin(), kind.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        });
    };
    // Zero bytes would pass the walk without a single box being seen, so an empty file is refused
    // here.
    return length != 0 && walk_to_end(f, length, box_kind);
}

bool is_whole(const std::filesystem::path& path) {
    FileSource f(path);
    const auto length = f.length();
    return length && is_whole(f, *length);
}

// A missing duration matters just for fragmented files; an ordinary one with a moov passes even
// when its duration reads as 0.
bool playable(const Mp4Wrapper& e) { return e.has_moov && !(e.fragmented && e.duration_ms == 0); }

bool is_iso_bmff(ByteSource& f, std::uint64_t length, const std::filesystem::path& name) {
    // The name is enough by itself, and then the content is not looked at. A file called .mp4
    // without any boxes therefore goes on to check()'s moov test and is reported as having no
    // header.
    return has_mp4_name(name) || starts_with_file_type(f, length);
}

bool starts_with_file_type(ByteSource& f, std::uint64_t length) {
    // Limits the listing to the beginning of the file; "ftyp" counts as the first box and nowhere
    // later.
    const auto first_boxes = read_boxes(f, 0, std::min<std::uint64_t>(length, kFileTypeBytes));
    return !first_boxes.empty() && first_boxes.front().is("ftyp");
}

std::uint64_t bytes_needed(std::uint64_t bytes) { return sat_mul(bytes, 2); }

std::uint64_t repair_seconds(std::uint64_t needed) {
    // Reckons with 80 MiB a second, rounded down but at least one second: a 4 GiB file needs 8
    // GiB, which gives 102 seconds.
    return std::max<std::uint64_t>(1, needed / (80ull * 1024 * 1024));
}

Mp4Check check(ByteSource& f, std::uint64_t length, const std::filesystem::path& name) {
    Mp4Check r;
    r.bytes = length;
    r.bytes_needed = bytes_needed(length);
    r.seconds = repair_seconds(r.bytes_needed);
    if (!is_iso_bmff(f, length, name)) {
        // Another container: the player's own business, and a repair would
        // have to put MP4 content under its name.
        r.playable = true;
        return r;
    }
    const Mp4Wrapper e = inspect_wrapper(f, length);
    if (!e.has_moov) {
        r.reason = kReasonNoHeader;
    } else if (!playable(e)) {
        r.reason = kReasonFragmentedWithoutDuration;
    } else {
        r.playable = true;
    }
    return r;
}

Mp4Check unreadable_check() {
    Mp4Check r;
    r.reason = kReasonNoHeader;
    // Gives 1, not 0, because repair_seconds has a minimum.
    r.seconds = repair_seconds(0);
    return r;
}

OpeningWait opening_wait(std::uint64_t duration_ms) {
    // Below two hours the default answer is returned. From there on the estimate is 70 seconds per
    // hour, rounded up: two hours give 140, and one millisecond more gives 141.
    if (duration_ms < 7'200'000) return {};
    const double s = std::ceil(static_cast<double>(duration_ms) / 3'600'000.0 * 70.0);
    // 2^64 as a double: anything at or above it does not fit.
    const std::uint64_t seconds = s >= 18446744073709551616.0 ? kMax : static_cast<std::uint64_t>(s);
    return {true, std::max<std::uint64_t>(1, seconds)};
}

// Reads the byte count from a "total_size=" line of FFmpeg's progress output. Blanks around the
// number and one leading plus are accepted; anything else that is not a digit, such as "N/A",
// gives no value instead of a partial number.
std::optional<std::uint64_t> total_size_of_line(std::string_view line) {
    constexpr std::string_view kKey = "total_size=";
    if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
    std::string_view v = line.substr(kKey.size());
    v = text::trim_ascii_space(v);
    if (v.empty()) return std::nullopt;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so n cannot wrap: 18446744073709551615 is still accepted,
        // while the same number ending in 6 is refused.
        if (n > (kMax - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

double repair_percent(std::uint64_t written, std::uint64_t total) {
    if (total == 0) return 0.0;
    // Held at 99 because the written bytes may reach or pass the expected total before the work is
    // done. 50 of 200 bytes give 25.
    return std::min(99.0, static_cast<double>(written) / static_cast<double>(total) * 100.0);
}

}  // namespace cvt::mp4

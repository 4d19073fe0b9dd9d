/*
 * Measures the decode times inside media segments and judges from them whether a segment holds
 * what was announced. read_ts_media walks a transport stream through TsReader; read_fmp4_media
 * walks movie fragments, using the tracks read_init_tracks found beforehand. Both gather times per
 * stream in Times and reduce them to one SegmentMedia, measured on the first video stream with
 * times or, without one, on the first such audio stream. judge_segment looks at one segment,
 * judge_following at a pair of neighbours, and StretchMedia sums segments in the order they are
 * added.
 */
#include "vod/segment_media.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

namespace cvt::vod {

namespace {

// ---- MPEG-TS ----

constexpr std::uint64_t kTsPacket = 188;
constexpr unsigned char kTsSync = 0x47;
constexpr std::uint16_t kPatPid = 0;
constexpr std::uint16_t kNullPid = 0x1fff;

enum class Kind { other, video, audio };

// A type in neither list is not an error: its stream is listed as other, and media() passes over
// it even when times were gathered for it.
Kind kind_of_stream_type(unsigned type) {
    switch (type) {
        case 0x01:
        case 0x02:
        case 0x10:
        case 0x1b:
        case 0x20:
        case 0x24:
        case 0x33:
        case 0x42:
        case 0xd1:
        case 0xea: return Kind::video;
        case 0x03:
        case 0x04:
        case 0x0f:
        case 0x11:
        case 0x1c:
        case 0x81:
        case 0x87: return Kind::audio;
        default: return Kind::other;
    }
}

// The decode times of one stream's access units as they come.
struct Times {
    std::uint64_t units = 0;
    std::uint64_t first = 0, last = 0;  // on the stream's clock
    std::uint64_t span = 0;             // first to last, unwrapped
    std::uint64_t largest = 0;
    bool backwards = false;
    void add(std::uint64_t t, bool wraps) {
        if (units++ == 0) {
            first = last = t;
            return;
        }
        const std::int64_t step = ticks_between(last, t, wraps);
        last = t;
        // A step back adds nothing to span but has already moved last, so the next step counts
        // from the new position. Times 0, 3000, 1000, 4000 give span 6000, largest 3000 and
        // backwards set for good.
        if (step < 0) {
            backwards = true;
            return;
        }
        span += static_cast<std::uint64_t>(step);
        largest = std::max(largest, static_cast<std::uint64_t>(step));
    }
};

// Joins a 33-bit timestamp spread over five bytes as 3, 8, 7, 8 and 7 bits, dropping the marker
// bits between them. The caller makes sure that five bytes can be read at p.
std::uint64_t pes_time(const unsigned char* p) {
    return (static_cast<std::uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
           (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) |
           static_cast<std::uint64_t>(p[4] >> 1);
}

// The tables and times of a transport stream, packet by packet.
class TsReader {
public:
    // Takes one whole packet whose sync byte the caller has checked. Only packets that start a
    // unit and carry a payload go on, and the PID chooses the reader. A PMT is recognised only
    // once a PAT has named its PID.
    void packet(const unsigned char* b) {
        if (b[1] & 0x80) return;  // marked in error by the sender
        const std::uint16_t pid = static_cast<std::uint16_t>(((b[1] & 0x1f) << 8) | b[2]);
        const bool unit_start = (b[1] & 0x40) != 0;
        const unsigned control = (b[3] >> 4) & 0x03;
        if (pid == kNullPid || !unit_start || !(control & 0x01)) return;
        std::size_t at = 4;
        // The adaptation field is a length byte and that many more. A length of 183 gives 4 + 1 +
        // 183 = 188: no payload is left and the packet is dropped.
        if (control & 0x02) at += 1 + static_cast<std::size_t>(b[4]);
        if (at >= kTsPacket) return;
        const std::span<const unsigned char> payload(b + at, kTsPacket - at);
        if (pid == kPatPid) return table(payload, 0x00);
        if (std::find(pmt_pids_.begin(), pmt_pids_.end(), pid) != pmt_pids_.end()) return table(payload, 0x02);
        pes(pid, payload);
    }

    // Joins the PMT's streams with the gathered times by PID only at this point, so times that
    // came before the PMT still count.
    SegmentMedia media() const {
        SegmentMedia m;
        m.wraps = true;
        const Times* main = nullptr;
        // Video goes first, so an audio stream becomes main only when no video stream has times. A
        // stream that is listed but has no times does not set its flag.
        for (Kind wanted : {Kind::video, Kind::audio})
            for (const auto& [pid, kind] : streams_) {
                if (kind != wanted) continue;
                const auto t = times_.find(pid);
                if (t == times_.end() || t->second.units == 0) continue;
                (kind == Kind::video ? m.video : m.audio) = true;
                if (!main) main = &t->second;
            }
        if (!main) return m;
        m.units = main->units;
        m.start = main->first;
        m.backwards = main->backwards;
        // Only steps really seen count here, while the span also estimates the last unit. Units at
        // 0, 3000 and 6000 give a largest step of 3000 and a span of 6000 + 6000 / 2 = 9000.
        m.largest_step = main->largest;
        // The last unit lasts as long as the ones before it did on average.
        m.span = main->span + (main->units > 1 ? main->span / (main->units - 1) : 0);
        return m;
    }

private:
    // A PAT or a PMT in this packet (the small tables a segment starts
    // with fit in one).
    void table(std::span<const unsigned char> p, unsigned table_id) {
        // The first payload byte tells how many bytes to skip before the section begins.
        const std::size_t pointer = p[0];
        if (1 + pointer + 3 > p.size()) return;
        const auto s = p.subspan(1 + pointer);
        if (s[0] != table_id) return;
        const std::size_t length = ((s[1] & 0x0f) << 8) | s[2];
        // The section's entries, its CRC left out, within this packet.
        const std::size_t end = std::min<std::size_t>(3 + length, s.size());
        if (end < 4 + 3) return;
        const std::size_t entries_end = end - 4;
        if (table_id == 0x00) {
            for (std::size_t i = 8; i + 4 <= entries_end; i += 4) {
                const unsigned program = (s[i] << 8) | s[i + 1];
                const auto pmt = static_cast<std::uint16_t>(((s[i + 2] & 0x1f) << 8) | s[i + 3]);
                // Program 0 points to the network table, not to a PMT. A repeated PAT adds
                // nothing.
                if (program != 0 && std::find(pmt_pids_.begin(), pmt_pids_.end(), pmt) == pmt_pids_.end() &&
                    pmt_pids_.size() < 16)
                    pmt_pids_.push_back(pmt);
            }
            return;
        }
        if (entries_end < 12) return;
        std::size_t i = 12 + (((s[10] & 0x0f) << 8) | s[11]);
        while (i + 5 <= entries_end) {
            const auto pid = static_cast<std::uint16_t>(((s[i + 1] & 0x1f) << 8) | s[i + 2]);
            if (std::none_of(streams_.begin(), streams_.end(), [&](const auto& e) { return e.first == pid; }) &&
                streams_.size() < 64)
                streams_.emplace_back(pid, kind_of_stream_type(s[i]));
            // An entry is five bytes plus its own descriptors: with 6 descriptor bytes the next
            // one starts 11 further on.
            i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
        }
    }
    void pes(std::uint16_t pid, std::span<const unsigned char> p) {
        // Asks for the 00 00 01 start code, the marker bits of the optional header, and 14 bytes,
        // enough for a PTS at bytes 9 to 13.
        if (p.size() < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[6] & 0xc0) != 0x80) return;
        const unsigned flags = p[7] >> 6;
        if (!(flags & 0x02)) return;
        const std::uint64_t pts = pes_time(&p[9]);
        // Decode times are wanted because presentation times jump back and forth where frames are
        // reordered. A DTS is present only when both flag bits are set; without one it equals the
        // PTS.
        const std::uint64_t dts = flags == 0x03 && p.size() >= 19 ? pes_time(&p[14]) : pts;
        auto it = times_.find(pid);
        if (it == times_.end()) {
            if (times_.size() >= 64) return;
            it = times_.emplace(pid, Times{}).first;
        }
        it->second.add(dts, true);
    }

    std::vector<std::uint16_t> pmt_pids_;
    std::vector<std::pair<std::uint16_t, Kind>> streams_;  // in the PMT's order
    std::map<std::uint16_t, Times> times_;
};

// The length of an ID3v2 tag at `at` (its header, body and footer), or 0.
std::uint64_t id3_tag_length(mp4::ByteSource& f, std::uint64_t at, std::uint64_t length) {
    std::array<unsigned char, 10> h{};
    if (length - at < h.size() || !f.read_at(at, h)) return 0;
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xff || h[4] == 0xff) return 0;
    // Size bytes carry seven bits each, so a set top bit means this is no tag. Bytes 0, 0, 2, 1
    // mean 2 * 128 + 1 = 257 body bytes, 267 with the header.
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
    const std::uint64_t body =
        (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) | (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
    return h.size() + body + ((h[5] & 0x10) ? 10 : 0);
}

// ---- fragmented MP4 ----

std::uint64_t be(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// A small box's body (after its header) whole; none past `most` bytes.
std::optional<std::vector<unsigned char>> body_of(mp4::ByteSource& f, const mp4::Mp4Box& b, std::uint64_t most) {
    // The limit is tested before the allocation, so a false size field cannot ask for a huge
    // buffer.
    if (b.size < b.header || b.size - b.header > most) return std::nullopt;
    std::vector<unsigned char> out(static_cast<std::size_t>(b.size - b.header));
    if (!f.read_at(b.offset + b.header, out)) return std::nullopt;
    return out;
}

std::vector<mp4::Mp4Box> children(mp4::ByteSource& f, const mp4::Mp4Box& b) {
    return mp4::read_boxes(f, b.offset + b.header, b.offset + b.size);
}

// The result points into the given vector, which must outlive it unchanged.
const mp4::Mp4Box* first_of(const std::vector<mp4::Mp4Box>& boxes, std::string_view kind) {
    const auto it = std::find_if(boxes.begin(), boxes.end(), [&](const mp4::Mp4Box& b) { return b.is(kind); });
    return it == boxes.end() ? nullptr : &*it;
}

constexpr std::uint64_t kMostTableBytes = 16u << 20;

std::uint64_t to_ticks(std::uint64_t value, std::uint32_t timescale) {
    if (timescale == 0) return 0;
    // Multiplied in 128 bits because a large decode time times kTicksPerSecond can pass 2^64. The
    // division rounds down.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * kTicksPerSecond / timescale);
}

// One track's decode times over a fragment's "traf"s.
struct TrackTimes {
    Times times;
    std::uint64_t end = 0;  // of the last run, in the track's time scale
    bool any = false;
};

}  // namespace

bool InitTracks::video() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const InitTrack& t) { return t.video; });
}
bool InitTracks::audio() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const InitTrack& t) { return t.audio; });
}

// The signed distance between two times. On a wrapping clock the shorter way round counts: from
// kTsClockWrap - 10 to 5 is 15, and the reverse is -15. The mask needs kTsClockWrap to be a power
// of two.
std::int64_t ticks_between(std::uint64_t from, std::uint64_t to, bool wraps) {
    if (!wraps) return static_cast<std::int64_t>(to - from);
    const std::uint64_t ahead = (to - from) & (kTsClockWrap - 1);
    return ahead >= kTsClockWrap / 2 ? static_cast<std::int64_t>(ahead) - static_cast<std::int64_t>(kTsClockWrap)
                                     : static_cast<std::int64_t>(ahead);
}

std::optional<SegmentMedia> read_ts_media(mp4::ByteSource& f, std::uint64_t length) {
    // ID3v2 tags in front (timed metadata), then at most kMostLeadingBytes
    // of anything, then packets to the last byte.
    std::uint64_t tags = 0;
    for (int n = 0; n < 16; ++n) {
        const std::uint64_t tag = id3_tag_length(f, tags, length);
        if (tag == 0 || tag > length - tags) break;
        tags += tag;
    }
    if (length <= tags) return std::nullopt;
    // The packets end at the last byte, so the first lies a whole number of
    // packets before it: what comes before the first sync byte there is
    // not the stream's.
    const std::uint64_t base = tags + (length - tags) % kTsPacket;
    // Where the stream is taken to begin; it moves on one packet at a time until a sync byte is
    // met. With 1900 bytes after the tags, base lies 1900 % 188 = 20 past them, leaving ten
    // packets.
    std::uint64_t first = base;
    TsReader reader;
    // A whole number of packets, as is length - base, so each read ends on a packet border and
    // packet() gets full packets only.
    std::vector<unsigned char> buf(kTsPacket * 348);
    for (std::uint64_t at = base; at < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - at));
        if (!f.read_at(at, std::span(buf.data(), n))) return std::nullopt;
        for (std::size_t p = 0; p < n; p += kTsPacket) {
            if (buf[p] == kTsSync) {
                reader.packet(&buf[p]);
                continue;
            }
            // A byte in front of the stream, not a packet gone wrong: no
            // packet may have come before it.
            if (at + p != first) return std::nullopt;
            first = at + p + kTsPacket;
            if (first - tags > kMostLeadingBytes) return std::nullopt;
        }
        at += n;
    }
    if (first >= length) return std::nullopt;
    SegmentMedia m = reader.media();
    m.first_byte = first;
    return m;
}

InitTracks read_init_tracks(mp4::ByteSource& f, std::uint64_t length) {
    InitTracks out;
    const auto top = mp4::read_boxes(f, 0, length);
    const mp4::Mp4Box* moov = first_of(top, "moov");
    if (!moov) return out;
    std::map<std::uint32_t, std::uint32_t> defaults;  // "trex": track → sample duration
    for (const auto& b : children(f, *moov)) {
        if (b.is("mvex")) {
            for (const auto& trex : children(f, b)) {
                if (!trex.is("trex")) continue;
                const auto body = body_of(f, trex, 64);
                if (body && body->size() >= 16)
                    defaults[static_cast<std::uint32_t>(be(&(*body)[4], 4))] =
                        static_cast<std::uint32_t>(be(&(*body)[12], 4));
            }
            continue;
        }
        if (!b.is("trak")) continue;
        InitTrack t;
        const auto trak = children(f, b);
        if (const auto* tkhd = first_of(trak, "tkhd")) {
            const auto body = body_of(f, *tkhd, 256);
            if (!body || body->empty()) continue;
            // Version 1 holds two 8-byte dates where version 0 has 4-byte ones: 4 + 8 + 8 = 20
            // bytes before the id against 4 + 4 + 4 = 12. The same offsets lead to the time scale
            // in "mdhd".
            const std::size_t at = (*body)[0] == 1 ? 20 : 12;
            if (body->size() < at + 4) continue;
            t.id = static_cast<std::uint32_t>(be(&(*body)[at], 4));
        }
        const auto* mdia = first_of(trak, "mdia");
        if (!mdia) continue;
        const auto media = children(f, *mdia);
        if (const auto* mdhd = first_of(media, "mdhd")) {
            const auto body = body_of(f, *mdhd, 256);
            if (body && !body->empty()) {
                const std::size_t at = (*body)[0] == 1 ? 20 : 12;
                if (body->size() >= at + 4) t.timescale = static_cast<std::uint32_t>(be(&(*body)[at], 4));
            }
        }
        if (const auto* hdlr = first_of(media, "hdlr")) {
            const auto body = body_of(f, *hdlr, 4096);
            if (body && body->size() >= 12) {
                const std::string_view handler(reinterpret_cast<const char*>(&(*body)[8]), 4);
                t.video = handler == "vide";
                t.audio = handler == "soun";
            }
        }
        // The id is 0 when no "tkhd" was found, and without a time scale the times could not be
        // converted. read_fmp4_media skips the fragments of a track dropped here.
        if (t.id != 0 && t.timescale != 0) out.tracks.push_back(t);
    }
    // Done after the loop because "mvex" may stand behind the tracks it describes.
    for (auto& t : out.tracks)
        if (auto d = defaults.find(t.id); d != defaults.end()) t.default_duration = d->second;
    return out;
}

std::optional<SegmentMedia> read_fmp4_media(mp4::ByteSource& f, std::uint64_t length, const InitTracks& init) {
    if (!mp4::boxes_reach_end(f, length)) return std::nullopt;
    std::map<std::uint32_t, TrackTimes> tracks;
    // Every top-level box, however many fragments the segment holds
    // (read_boxes lists a bounded number at a time).
    std::vector<mp4::Mp4Box> top;
    for (std::uint64_t at = 0; at < length;) {
        auto some = mp4::read_boxes(f, at, length);
        if (some.empty()) break;
        at = some.back().offset + some.back().size;
        top.insert(top.end(), some.begin(), some.end());
        if (top.size() > mp4::kMaxWholeBoxes) return std::nullopt;
    }
    for (const auto& moof : top) {
        if (!moof.is("moof")) continue;
        for (const auto& traf : children(f, moof)) {
            if (!traf.is("traf")) continue;
            const auto boxes = children(f, traf);
            const auto* tfhd_box = first_of(boxes, "tfhd");
            const auto tfhd = tfhd_box ? body_of(f, *tfhd_box, 256) : std::nullopt;
            if (!tfhd || tfhd->size() < 8) continue;
            const auto id = static_cast<std::uint32_t>(be(&(*tfhd)[4], 4));
            const auto track =
                std::find_if(init.tracks.begin(), init.tracks.end(), [&](const InitTrack& t) { return t.id == id; });
            if (track == init.tracks.end()) continue;
            const std::uint64_t tf_flags = be(&(*tfhd)[1], 3);
            std::uint64_t default_duration = track->default_duration;
            // Optional fields keep a fixed order and are present only when flagged, so those in
            // front of the default duration must be stepped over. A duration given here overrides
            // the one from "trex".
            std::size_t at = 8;
            if (tf_flags & 0x01) at += 8;
            if (tf_flags & 0x02) at += 4;
            if (tf_flags & 0x08) {
                if (tfhd->size() < at + 4) continue;
                default_duration = be(&(*tfhd)[at], 4);
            }
            TrackTimes& times = tracks[id];
            // Without a "tfdt" the fragment goes on where this track's last one ended, or at 0 for
            // the first.
            std::uint64_t decode = times.end;
            if (const auto* tfdt_box = first_of(boxes, "tfdt")) {
                const auto tfdt = body_of(f, *tfdt_box, 64);
                if (tfdt && !tfdt->empty()) {
                    const std::size_t bytes = (*tfdt)[0] == 1 ? 8 : 4;
                    if (tfdt->size() >= 4 + bytes) decode = be(&(*tfdt)[4], bytes);
                }
            }
            for (const auto& trun_box : boxes) {
                if (!trun_box.is("trun")) continue;
                const auto trun = body_of(f, trun_box, kMostTableBytes);
                if (!trun || trun->size() < 8) continue;
                const std::uint64_t flags = be(&(*trun)[1], 3);
                const std::uint64_t count = be(&(*trun)[4], 4);
                std::size_t p = 8;
                if (flags & 0x001) p += 4;
                if (flags & 0x004) p += 4;
                // Each of these flags adds a 4-byte field to every sample entry, the duration
                // first; 0x100 and 0x200 together make entries of 8 bytes.
                const std::size_t entry = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) +
                                               ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
                // Asks how many whole entries fit behind the header, so that the duration reads
                // below stay inside the box.
                if (entry != 0 && (trun->size() < p || (trun->size() - p) / entry < count)) continue;
                for (std::uint64_t s = 0; s < count; ++s) {
                    const std::uint64_t duration = (flags & 0x100) ? be(&(*trun)[p + s * entry], 4) : default_duration;
                    // The running time stays in the track's own scale and is converted afresh for
                    // each sample, so rounding errors do not add up.
                    times.times.add(to_ticks(decode, track->timescale), false);
                    decode += duration;
                }
                if (count != 0) times.any = true;
            }
            times.end = decode;
        }
    }
    SegmentMedia m;
    const TrackTimes* main = nullptr;
    std::uint32_t main_scale = 0;
    for (bool want_video : {true, false})
        for (const auto& t : init.tracks) {
            if (want_video ? !t.video : !t.audio) continue;
            const auto it = tracks.find(t.id);
            if (it == tracks.end() || !it->second.any) continue;
            (t.video ? m.video : m.audio) = true;
            if (!main) {
                main = &it->second;
                main_scale = t.timescale;
            }
        }
    if (!main) return m;
    m.units = main->times.units;
    m.start = main->times.first;
    m.backwards = main->times.backwards;
    m.largest_step = main->times.largest;
    // The last sample's own duration is known here.
    const std::uint64_t end = to_ticks(main->end, main_scale);
    // Should the end lie before the first unit, the sum of the forward steps serves instead. The
    // line after it counts the last sample's duration as a step too.
    m.span = end >= m.start ? end - m.start : main->times.span;
    if (end >= main->times.last) m.largest_step = std::max(m.largest_step, end - main->times.last);
    return m;
}

// Two average frames plus a twentieth of the announced time. For 10 s at 30 frames per second that
// is about 0.067 + 0.5 = 0.57 s.
std::uint64_t segment_tolerance(const SegmentMedia& m, std::uint64_t announced_ms) {
    const std::uint64_t frame = m.units == 0 ? 0 : m.span / m.units;
    return 2 * frame + announced_ms * kTicksPerSecond / 1000 / 20;
}

// The first fault found is the answer, so a segment with sound only is no_picture whatever its
// times. Too much length is a fault; too little is not.
SegmentFault judge_segment(const SegmentMedia& m, std::uint64_t announced_ms) {
    if (m.units == 0) return SegmentFault::no_media;
    if (!m.video) return SegmentFault::no_picture;
    if (m.backwards) return SegmentFault::backwards;
    if (m.span > announced_ms * kTicksPerSecond / 1000 + segment_tolerance(m, announced_ms))
        return SegmentFault::longer_than_announced;
    return SegmentFault::none;
}

SegmentFault judge_following(const SegmentMedia& before, std::uint64_t before_ms, const SegmentMedia& m,
                             bool discontinuity) {
    // Tested before the discontinuity, which excuses a clock that starts anew but not a missing
    // picture or sound.
    if ((before.video && !m.video) || (before.audio && !m.audio)) return SegmentFault::lost_stream;
    if (discontinuity) return SegmentFault::none;
    const bool wraps = before.wraps && m.wraps;
    const std::uint64_t frame = before.units == 0 ? 0 : before.span / before.units;
    if (ticks_between(before.end(), m.start, wraps) < -static_cast<std::int64_t>(2 * frame))
        return SegmentFault::backwards;
    // The expected start is counted from the start of the segment before, by its announced length
    // and not its measured one. If that began at 100 s and was announced as 10 s, m should begin
    // near 110 s; at 30 frames per second 111 s is outside the tolerance.
    const std::int64_t off = ticks_between(before.start + before_ms * kTicksPerSecond / 1000, m.start, wraps);
    if (static_cast<std::uint64_t>(off < 0 ? -off : off) > segment_tolerance(before, before_ms))
        return SegmentFault::not_where_announced;
    return SegmentFault::none;
}

// Segments must come in playing order, since each is joined to the one added before it.
void StretchMedia::add(const SegmentMedia& m) {
    frames_ += m.units;
    largest_step_ = std::max(largest_step_, m.largest_step);
    if (last_) {
        const std::int64_t join = ticks_between(last_->end(), m.start, last_->wraps && m.wraps);
        const std::uint64_t frame = last_->units == 0 ? 0 : last_->span / last_->units;
        // An overlap counts as no gap; it is not taken off the span.
        const std::uint64_t gap = join > 0 ? static_cast<std::uint64_t>(join) : 0;
        // From the start of the last unit to the next segment's first is one average frame plus
        // the gap: 3000 + 1000 = 4000 ticks.
        largest_step_ = std::max(largest_step_, gap + frame);
        span_ += gap;
    }
    span_ += m.span;
    last_ = m;
}

}  // namespace cvt::vod

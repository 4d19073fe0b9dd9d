/*
 * Builds small transport streams and MP4 files byte by byte and checks what is read from them:
 * which streams they carry, where their time starts, how long it runs and its largest step. The
 * results are then judged in three stages: a segment against its announced length, a segment
 * against the one before it, and the saved file against the sum of its segments. Segment times
 * count 90,000 ticks a second whatever the container's own scale, so one frame at 30 a second is
 * 3000 ticks; announced lengths are in milliseconds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vod/checks.h"
#include "vod/segment_media.h"

namespace cvt::vod {
namespace {

// ---- MPEG-TS, packet by packet, as a muxer writes it ----

constexpr std::uint16_t kPmtPid = 0x1000, kVideoPid = 0x100, kAudioPid = 0x101;

// Makes one packet of exactly 188 bytes: four of header and 184 of payload, which resize pads with
// 0xFF or cuts. The second byte joins the unit-start flag with the high bits of the PID, so 0x100
// at a start gives 0x41 0x00. The last header byte says payload only, with a continuity counter
// that stays 0 in each packet.
std::string ts_packet(std::uint16_t pid, bool unit_start, std::string payload) {
    std::string p = {'\x47', static_cast<char>((unit_start ? 0x40 : 0) | (pid >> 8)), static_cast<char>(pid & 0xff),
                     '\x10'};
    payload.resize(184, '\xff');
    return p + payload;
}

std::string ts_section(unsigned table_id, const std::string& body) {
    // The length counts what follows the length field itself: five more header bytes, the body and
    // the four of the CRC. The PAT's four-byte body gives 13. The zero in front of the table id is
    // the pointer field, saying that the section starts right after it.
    const std::size_t length = 5 + body.size() + 4;
    std::string s = {'\0',
                     static_cast<char>(table_id),
                     static_cast<char>(0xb0 | (length >> 8)),
                     static_cast<char>(length & 0xff),
                     '\0',
                     '\x01',
                     '\xc1',
                     '\0',
                     '\0'};
    return s + body + std::string(4, '\0');  // the CRC, not read
}

// The reader gets from PID 0 to the streams in two steps: the PAT names the PID of the PMT, and
// the PMT gives each stream's type and PID. The 0xe0 and 0xf0 bits are reserved ones set to 1, and
// the zero lengths mean that no descriptors follow.
std::string ts_tables(const std::vector<std::pair<unsigned, std::uint16_t>>& streams) {
    std::string pat = ts_packet(
        0, true,
        ts_section(0x00, {'\0', '\x01', static_cast<char>(0xe0 | (kPmtPid >> 8)), static_cast<char>(kPmtPid & 0xff)}));
    // The clock's PID is the picture's even when `streams` has no picture; that alone must not
    // make the reader report video.
    std::string pmt_body = {static_cast<char>(0xe0 | (kVideoPid >> 8)), static_cast<char>(kVideoPid & 0xff), '\xf0',
                            '\0'};
    for (const auto& [type, pid] : streams)
        pmt_body += std::string{static_cast<char>(type), static_cast<char>(0xe0 | (pid >> 8)),
                                static_cast<char>(pid & 0xff), '\xf0', '\0'};
    return pat + ts_packet(kPmtPid, true, ts_section(0x02, pmt_body));
}

std::string pes_time(unsigned prefix, std::uint64_t t) {
    // Keeps the low 33 bits, as the field holds no more, so a time past the wrap starts again from
    // 0. The mask works because the wrap is a power of two.
    t &= kTsClockWrap - 1;
    // The time is split into 3, 15 and 15 bits, each group followed by a marker bit of 1. With
    // prefix 2, 1,440,000 becomes 21 00 57 F2 01 in hexadecimal.
    return {static_cast<char>((prefix << 4) | ((t >> 29) & 0x0e) | 1), static_cast<char>((t >> 22) & 0xff),
            static_cast<char>(((t >> 14) & 0xfe) | 1), static_cast<char>((t >> 7) & 0xff),
            static_cast<char>(((t << 1) & 0xfe) | 1)};
}

// One access unit: its PES header (with a decode time when it differs)
// and a packet of its data after it.
std::string ts_unit(std::uint16_t pid, std::uint64_t pts, std::optional<std::uint64_t> dts = std::nullopt) {
    // The stream id is 0xe0 for sound as well, so the two can be told apart only by the type the
    // PMT gives their PID. The flags and the header length go together: 0xc0 with 10 bytes for two
    // times, 0x80 with 5 for one.
    std::string pes = {'\0',
                       '\0',
                       '\x01',
                       '\xe0',
                       '\0',
                       '\0',
                       '\x80',
                       static_cast<char>(dts ? 0xc0 : 0x80),
                       static_cast<char>(dts ? 10 : 5)};
    // The prefix is 2 for a showing time alone and 3 when a decode time follows, which itself has
    // prefix 1.
    pes += pes_time(dts ? 3 : 2, pts);
    if (dts) pes += pes_time(1, *dts);
    return ts_packet(pid, true, pes) + ts_packet(pid, false, std::string(184, 'v'));
}

// `frames` video units (and sound beside them) from `start`, 3000 ticks apart.
std::string ts_segment(std::uint64_t start, int frames, bool video = true, bool audio = true, bool reordered = false) {
    std::vector<std::pair<unsigned, std::uint16_t>> streams;
    if (video) streams.emplace_back(0x1b, kVideoPid);
    if (audio) streams.emplace_back(0x0f, kAudioPid);
    std::string out = ts_tables(streams);
    for (int i = 0; i < frames; ++i) {
        const std::uint64_t t = start + 3000ull * static_cast<std::uint64_t>(i);
        // Reordered units are shown two frames after they are decoded. The decode times equal
        // those of the plain segment, so both must give the same start and span.
        if (video) out += reordered ? ts_unit(kVideoPid, t + 6000, t) : ts_unit(kVideoPid, t);
        // Sound comes with each second frame, 100 ticks after it: 60 frames give 30 sound units
        // 6000 ticks apart, which also span 180,000.
        if (audio && i % 2 == 0) out += ts_unit(kAudioPid, t + 100);
    }
    return out;
}

// PID 0x1fff is the one reserved for null packets, which carry no stream.
std::string null_ts_packets(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += ts_packet(0x1fff, false, "");
    return out;
}

std::string id3_timed_metadata() {
    // The lengths are passed because the literals contain zero bytes, at which a plain conversion
    // would stop. 0x35 is 53: the 44 letters of the owner's name, its closing zero and eight bytes
    // of timestamp.
    const std::string frame = std::string("PRIV\0\0\0\x35\0\0", 10) + "com.apple.streaming.transportStreamTimestamp" +
                              std::string("\0\0\0\0\0\0\x0f\x42\x40", 9);
    // The tag's size is stored seven bits to a byte. The frame has 63 bytes, under 128, so the
    // last byte alone holds it; the whole tag is 73 bytes long.
    return std::string("ID3\x04\0\0\0\0\0", 9) + static_cast<char>(frame.size()) + frame;
}

// ---- fragmented MP4 ----

std::string be32(std::uint64_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size at the front counts its own four bytes and the four of the kind, so an empty box says
// 8.
std::string iso_box(std::string_view kind, const std::string& body) {
    return be32(8 + body.size()) + std::string(kind) + body;
}
// Puts one byte of version and three of flags ahead of the body. The flags matter to a reader,
// since in tfhd and trun they say which fields are present.
std::string full_box(std::string_view kind, unsigned version, unsigned flags, const std::string& body) {
    return iso_box(kind, std::string{static_cast<char>(version), static_cast<char>(flags >> 16),
                                     static_cast<char>(flags >> 8), static_cast<char>(flags)} +
                             body);
}

struct TrackSpec {
    std::uint32_t id, timescale;
    const char* handler;
    std::uint32_t trex_duration = 0;
};

// Writes the part that fragments rely on: each track's id, time scale and handler, and in "trex"
// the sample duration that holds when a fragment gives none. Zero bytes fill the fixed fields that
// these tests do not use.
std::string fmp4_init(const std::vector<TrackSpec>& tracks) {
    std::string moov = full_box("mvhd", 0, 0, std::string(96, '\0'));
    std::string mvex;
    for (const auto& t : tracks) {
        const std::string tkhd = full_box("tkhd", 0, 3, be32(0) + be32(0) + be32(t.id) + std::string(68, '\0'));
        const std::string mdhd = full_box("mdhd", 0, 0, be32(0) + be32(0) + be32(t.timescale) + be32(0) + be32(0));
        const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + t.handler + std::string(13, '\0'));
        moov += iso_box("trak", tkhd + iso_box("mdia", mdhd + hdlr));
        mvex += full_box("trex", 0, 0, be32(t.id) + be32(1) + be32(t.trex_duration) + be32(0) + be32(0));
    }
    return iso_box("ftyp", std::string("iso5\0\0\0\0iso6mp41", 16)) + iso_box("moov", moov + iso_box("mvex", mvex));
}

// A track's run of samples in one "traf": from `base`, with each sample's
// duration written (or one in tfhd, or none: the init section's).
struct SampleRun {
    std::uint32_t track;
    std::uint64_t base;
    std::vector<std::uint32_t> durations;
    // With `each`, the number of samples is the length of `durations` and `count` is ignored. With
    // in_tfhd only durations[0] is used, so the list must not be empty; with in_trex it is not
    // looked at.
    enum { each, in_tfhd, in_trex } written = each;
    std::uint32_t count = 0;  // with in_tfhd / in_trex
};

std::string fmp4_fragment(const std::vector<SampleRun>& runs) {
    std::string traf_all;
    for (const auto& r : runs) {
        const bool each = r.written == SampleRun::each;
        // Flag 0x000008 announces a default duration in this box, and 0x020000 makes offsets count
        // from the fragment's own start. Without the first, a reader has to turn to the "trex" of
        // the same track.
        const std::string tfhd = r.written == SampleRun::in_tfhd
                                     ? full_box("tfhd", 0, 0x020008, be32(r.track) + be32(r.durations[0]))
                                     : full_box("tfhd", 0, 0x020000, be32(r.track));
        // Version 1 holds the base time in 64 bits, written here as two halves.
        const std::string tfdt = full_box("tfdt", 1, 0, be32(r.base >> 32) + be32(r.base & 0xffffffff));
        std::string samples;
        const std::uint32_t count = each ? static_cast<std::uint32_t>(r.durations.size()) : r.count;
        if (each)
            for (auto d : r.durations) samples += be32(d) + be32(100);
        // 0x301 announces a data offset and, for each sample, a duration and a size; 0x201 leaves
        // the durations out. Each sample then takes eight or four bytes, and the body has to match
        // the flags or the run is misread.
        const std::string trun = full_box("trun", 0, each ? 0x000301 : 0x000201,
                                          be32(count) + be32(0) + (each ? samples : std::string(4 * count, '\0')));
        traf_all += iso_box("traf", tfhd + tfdt + trun);
    }
    return iso_box("styp", std::string("msdh\0\0\0\0msdhmsix", 16)) +
           iso_box("moof", full_box("mfhd", 0, 0, be32(1)) + traf_all) + iso_box("mdat", std::string(300, 'm'));
}

// Builds the expected or the judged values without any bytes. The largest step is the average one,
// 180,000 / 60 = 3000, which is right only for evenly spaced units; a test with a gap inside sets
// it by hand. No units gives 0 instead of a division by zero.
SegmentMedia media(std::uint64_t start, std::uint64_t span, std::uint64_t units = 60, bool audio = true,
                   bool wraps = true) {
    SegmentMedia m;
    m.video = true;
    m.audio = audio;
    m.wraps = wraps;
    m.units = units;
    m.start = start;
    m.span = span;
    m.largest_step = units == 0 ? 0 : span / units;
    return m;
}

TEST(VodSegmentMedia, ATransportStreamTellsItsStreamsAndTime) {
    const std::string two_s = ts_segment(1'440'000, 60);
    // Starts 30 frames before the wrap, so the second half carries times that begin again at 0.
    // The span must still be 180,000.
    const std::string wrapped = ts_segment(kTsClockWrap - 3000 * 30, 60);
    std::string broken = two_s;
    // Overwrites the first byte of the 31st packet, far enough in that checking only the start of
    // the body would not notice.
    broken[188 * 30] = 'x';
    // The start is 100 ticks after the picture's, where ts_segment puts the first sound unit.
    SegmentMedia sound_alone = media(1'440'100, 180'000, 30);
    sound_alone.video = false;
    SegmentMedia nothing = media(0, 0, 0, false);
    nothing.video = false;
    const std::string id3 = id3_timed_metadata();
    // Bytes ahead of the first packet are looked past, and first_byte tells how many there were:
    // 3, 188 or the tag's 73. With 65,724 of them the body no longer counts as a transport stream.
    struct Case {
        const char* what;
        std::string body;
        std::optional<SegmentMedia> carries;  // none: not a whole transport stream
        std::uint64_t first_byte = 0;         // where the joiner takes it from
    } cases[] = {
        // 60 frames of 1/30 s from 0:16: two seconds, the last frame's step
        // taken as the others'.
        {"picture and sound", two_s, media(1'440'000, 180'000)},
        {"frames stored ahead of their showing: decode times", ts_segment(1'440'000, 60, true, true, true),
         media(1'440'000, 180'000)},
        {"the sound alone", ts_segment(1'440'000, 60, false, true), sound_alone},
        {"null packets only", null_ts_packets(400), nothing},
        {"across the clock's wrap", wrapped, media(kTsClockWrap - 90'000, 180'000)},
        {"three zero bytes in front", std::string(3, '\0') + two_s, media(1'440'000, 180'000), 3},
        {"a packet's worth of 0xFF in front", std::string(188, '\xff') + two_s, media(1'440'000, 180'000), 188},
        {"an ID3 tag in front", id3 + two_s, media(1'440'000, 180'000), id3.size()},
        {"more in front than a reader looks past", std::string(65536 + 188, '\0') + two_s, std::nullopt},
        {"a packet without its sync byte", broken, std::nullopt},
        {"a packet cut short", two_s.substr(0, two_s.size() - 100), std::nullopt},
        {"a web page", "<!DOCTYPE html><html></html>", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        mp4::MemorySource f(c.body);
        const auto got = read_ts_media(f, c.body.size());
        ASSERT_EQ(got.has_value(), c.carries.has_value());
        if (!got) continue;
        EXPECT_EQ(got->video, c.carries->video);
        EXPECT_EQ(got->audio, c.carries->audio);
        EXPECT_EQ(got->units, c.carries->units);
        EXPECT_EQ(got->start, c.carries->start);
        EXPECT_EQ(got->span, c.carries->span);
        EXPECT_EQ(got->largest_step, c.carries->largest_step);
        EXPECT_EQ(got->first_byte, c.first_byte);
        EXPECT_TRUE(got->wraps);
        EXPECT_FALSE(got->backwards);
    }
    // A time that goes back within the segment.
    std::string back = ts_tables({{0x1b, kVideoPid}}) + ts_unit(kVideoPid, 9000) + ts_unit(kVideoPid, 3000);
    mp4::MemorySource f(back);
    // The fall from 9000 to 3000 is far too small to be taken for a wrap. The body is still read
    // and only flagged; turning that into a refusal is left to judge_segment.
    EXPECT_TRUE(read_ts_media(f, back.size())->backwards);
}

TEST(VodSegmentMedia, AFragmentTellsItsStreamsAndTimeByItsInitSection) {
    // Picture at 15360 a second (512 a frame at 30 fps), sound at 48000.
    const std::vector<TrackSpec> both = {{1, 15360, "vide", 512}, {2, 48000, "soun", 1024}};
    const std::string init = fmp4_init(both);
    mp4::MemorySource init_source(init);
    const InitTracks tracks = read_init_tracks(init_source, init.size());
    ASSERT_EQ(tracks.tracks.size(), 2u);
    EXPECT_TRUE(tracks.video());
    EXPECT_TRUE(tracks.audio());
    EXPECT_EQ(tracks.tracks[0].timescale, 15360u);
    EXPECT_EQ(tracks.tracks[1].default_duration, 1024u);

    const std::uint64_t at16 = 16 * 15360;
    // 94 samples of 1024 at 48,000 a second last a little over two seconds: 96,256 / 48,000 x
    // 90,000 = 180,480 ticks.
    const SampleRun sound{2, 16 * 48000, std::vector<std::uint32_t>(94, 1024)};
    std::vector<std::uint32_t> with_hole(60, 512);
    // The frame lasts as long as 16, which adds 15 x 3000 = 45,000 ticks to the span while the
    // number of units stays 60.
    with_hole[30] = 512 * 16;  // half a second without a frame
    std::string seventy;
    // Each fragment has its own base time, so the reader must join 70 of them into one run: 70 x
    // 3000 = 210,000 ticks, with no step larger than a frame.
    for (std::uint64_t i = 0; i < 70; ++i) seventy += fmp4_fragment({{1, at16 + 512 * i, {512}}});
    struct Case {
        const char* what;
        std::string body;
        bool whole;
        SegmentMedia carries;
    } cases[] = {
        {"each sample's duration", fmp4_fragment({{1, at16, std::vector<std::uint32_t>(60, 512)}, sound}), true,
         media(1'440'000, 180'000, 60, true, false)},
        {"one duration for all in its header", fmp4_fragment({{1, at16, {512}, SampleRun::in_tfhd, 60}, sound}), true,
         media(1'440'000, 180'000, 60, true, false)},
        {"the init section's duration", fmp4_fragment({{1, at16, {}, SampleRun::in_trex, 60}}), true,
         media(1'440'000, 180'000, 60, false, false)},
        {"a hole of its own", fmp4_fragment({{1, at16, with_hole}}), true,
         media(1'440'000, 180'000 + 15 * 3000, 60, false, false)},
        {"the sound alone", fmp4_fragment({sound}), true, media(1'440'000, 180'480, 94, true, false)},
        {"seventy fragments of a frame each", seventy, true, media(1'440'000, 210'000, 70, false, false)},
        {"the init section", init, true, SegmentMedia{}},
        {"a whole MP4 of its own", iso_box("ftyp", "isom") + iso_box("moov", "") + iso_box("mdat", "x"), true,
         SegmentMedia{}},
        {"cut short", fmp4_fragment({sound}).substr(0, 200), false, {}},
    };
    // These two go by position in the list, so a case added ahead of them moves the numbers.
    // media() always sets video, which the sound alone lacks, and its average step would hide the
    // hole: 225,000 / 60 is 3750, while the real one is 48,000.
    cases[4].carries.video = false;
    cases[3].carries.largest_step = 16 * 3000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mp4::MemorySource f(c.body);
        const auto got = read_fmp4_media(f, c.body.size(), tracks);
        ASSERT_EQ(got.has_value(), c.whole);
        if (!got) continue;
        EXPECT_EQ(got->video, c.carries.video);
        EXPECT_EQ(got->audio, c.carries.audio);
        EXPECT_EQ(got->units, c.carries.units);
        EXPECT_EQ(got->start, c.carries.start);
        EXPECT_EQ(got->span, c.carries.span);
        EXPECT_FALSE(got->wraps);
        // The init section and a whole MP4 are read without error but have no units, so there is
        // no step to compare.
        if (got->units != 0) {
            EXPECT_EQ(got->largest_step, c.carries.largest_step);
        }
    }
}

TEST(VodSegmentMedia, ASegmentIsTakenWhenItFitsItsEntryAndGoesOnFromTheOneBefore) {
    constexpr std::uint64_t k16 = 1'440'000, k2s = 180'000;
    // Runs from 0:14 to 0:16 and so ends exactly where a segment starting at k16 begins.
    const SegmentMedia before = media(k16 - k2s, k2s);
    SegmentMedia silent = media(k16, k2s);
    silent.audio = false;
    SegmentMedia sound_alone = media(k16, k2s);
    sound_alone.video = false;
    SegmentMedia back_inside = media(k16, k2s);
    back_inside.backwards = true;
    // Only too much media is a fault here: half the announced two seconds passes, as does a tenth
    // of a second over, but four seconds do not. A shortfall is left for judge_following to weigh
    // against the next start.
    struct Alone {
        const char* what;
        SegmentMedia m;
        std::uint64_t announced_ms;
        SegmentFault fault;
    } alone[] = {
        {"as announced", media(k16, k2s), 2000, SegmentFault::none},
        {"a frame short of it", media(k16, k2s - 3000), 2000, SegmentFault::none},
        {"shorter: a gap follows", media(k16, k2s / 2), 2000, SegmentFault::none},
        {"a tenth of a second longer", media(k16, k2s + 9'000), 2000, SegmentFault::none},
        {"longer than announced", media(k16, 2 * k2s), 2000, SegmentFault::longer_than_announced},
        {"no media", media(0, 0, 0), 2000, SegmentFault::no_media},
        {"the sound alone", sound_alone, 2000, SegmentFault::no_picture},
        {"time back within it", back_inside, 2000, SegmentFault::backwards},
    };
    for (const auto& c : alone) EXPECT_EQ(judge_segment(c.m, c.announced_ms), c.fault) << c.what;

    // 0:19.42 to 0:21.42 announced 3.5 s: the stream dropped and came back at 0:22.92.
    const SegmentMedia before_gap = media(1'747'800, k2s);
    // The next segment is due at the earlier one's start plus its announced length: 1,747,800 +
    // 315,000 ticks for 3.5 s. Announced as 2 s, the same start comes 1.5 s late and is refused. A
    // declared discontinuity allows even a jump back from 0:16 to 0:06. Across the wrap, 90,000
    // ticks before it plus two seconds is 90,000 after it.
    struct Following {
        const char* what;
        SegmentMedia before;
        std::uint64_t before_ms;
        SegmentMedia m;
        bool discontinuity;
        SegmentFault fault;
    } following[] = {
        {"right after", before, 2000, media(k16, k2s), false, SegmentFault::none},
        {"a frame late", before, 2000, media(k16 + 3000, k2s), false, SegmentFault::none},
        {"a gap its predecessor announced", before_gap, 3500, media(1'747'800 + 315'000, 90'000), false,
         SegmentFault::none},
        {"the same gap unannounced", before_gap, 2000, media(1'747'800 + 315'000, 90'000), false,
         SegmentFault::not_where_announced},
        {"two seconds late: a hole", before, 2000, media(k16 + k2s, k2s), false, SegmentFault::not_where_announced},
        {"0:06 in place of 0:16", before, 2000, media(540'000, k2s), false, SegmentFault::backwards},
        {"the segment before again", before, 2000, before, false, SegmentFault::backwards},
        {"a discontinuity declared", before, 2000, media(540'000, k2s), true, SegmentFault::none},
        {"without the sound the one before had", before, 2000, silent, false, SegmentFault::lost_stream},
        {"across the clock's wrap", media(kTsClockWrap - 90'000, k2s), 2000, media(90'000, k2s), false,
         SegmentFault::none},
        {"fMP4 times", media(k16 - k2s, k2s, 60, true, false), 2000, media(k16, k2s, 60, true, false), false,
         SegmentFault::none},
    };
    for (const auto& c : following)
        EXPECT_EQ(judge_following(c.before, c.before_ms, c.m, c.discontinuity), c.fault) << c.what;
}

// A saved file with a picture track whose sample table ("stts") holds these
// runs of (frames, duration) at 15360 a second, and a sound track before it.
std::string saved_file(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
    // The table opens with the number of runs, not of frames; each run is then a count and a
    // duration shared by its frames.
    std::string stts = be32(runs.size());
    for (const auto& [count, delta] : runs) stts += be32(count) + be32(delta);
    auto trak = [&](const char* handler, std::uint32_t scale, const std::string& table) {
        const std::string mdhd = full_box("mdhd", 0, 0, be32(0) + be32(0) + be32(scale) + be32(0) + be32(0));
        const std::string hdlr = full_box("hdlr", 0, 0, be32(0) + handler + std::string(13, '\0'));
        return iso_box("trak", iso_box("mdia", mdhd + hdlr + iso_box("minf", iso_box("stbl", table))));
    };
    // The sound comes first so that taking the first track would give the wrong timing; the
    // picture has to be found by its handler.
    const std::string sound = trak("soun", 48000, full_box("stts", 0, 0, be32(1) + be32(2344) + be32(1024)));
    return iso_box("ftyp", "isom") + iso_box("mdat", std::string(1000, 'm')) +
           iso_box("moov", sound + trak("vide", 15360, full_box("stts", 0, 0, stts)));
}

// The saved file against what its segments carried: 25 segments of 60
// frames, one of them with a gap of the broadcast's own after it (1.5 s).
TEST(VodSegmentMedia, AStretchsFileHoldsWhatItsSegmentsCarried) {
    StretchMedia carried;
    // Segments from the eleventh on start 135,000 ticks, 1.5 s, later, which leaves the gap
    // between two segments and not inside one.
    for (unsigned i = 0; i < 25; ++i) carried.add(media(180'000ull * i + (i >= 10 ? 135'000 : 0), 180'000));
    EXPECT_EQ(carried.frames(), 1500u);
    // The gap counts in the span, and the largest step reaches across the join: the last frame's
    // own 3000 ticks plus 135,000.
    EXPECT_EQ(carried.span(), 25u * 180'000 + 135'000);
    EXPECT_EQ(carried.largest_step(), 135'000u + 3000);
    // 1/30 s is 512; the gap after frame 600 (0:20 from 0:40 on).
    constexpr std::uint32_t kFrame = 512, kGap = 23'040;
    // The file with the foreign hole has 60 frames fewer and 2 s more of gap, so its length is
    // still 51.5 s and only its largest step gives it away. The one that lost its gap is the other
    // way round: even steps, but 50.0 s in all. In the stopped one, the frame of no duration
    // stands at 31.5 s.
    struct Case {
        const char* what;
        std::string file;
        std::optional<std::string> refusal;
    } cases[] = {
        {"as carried", saved_file({{599, kFrame}, {1, kFrame + kGap}, {900, kFrame}}), std::nullopt},
        {"a hole the broadcast has not", saved_file({{599, kFrame}, {1, kFrame + kGap + 2 * 15360}, {840, kFrame}}),
         std::string("Al tramo descargado le faltan 3.5 s de vídeo en 1:00, que el directo sí tiene. No se guardó el "
                     "tramo.")},
        {"its own gap lost", saved_file({{1500, kFrame}}),
         std::string(
             "El tramo descargado tiene 50.0 s de vídeo y sus segmentos traían 51.5 s. No se guardó el tramo.")},
        {"time that stops", saved_file({{599, kFrame}, {1, kFrame + kGap}, {300, kFrame}, {1, 0}, {599, kFrame}}),
         std::string("El tiempo del vídeo del tramo descargado no avanza en 1:11. No se guardó el tramo.")},
        {"no picture", iso_box("ftyp", "isom") + iso_box("moov", ""),
         std::string("El tramo descargado no contiene vídeo. No se guardó el tramo.")},
    };
    for (const auto& c : cases) {
        mp4::MemorySource f(c.file);
        // The 40,000 ms are where the stretch begins in the broadcast, and they are added to the
        // times in the messages: 31.5 s into the file is reported as 1:11.
        EXPECT_EQ(check_stretch_file(mp4::video_timing(f, c.file.size()), carried, 40'000), c.refusal) << c.what;
    }
    mp4::MemorySource f(cases[0].file);
    const auto timing = mp4::video_timing(f, cases[0].file.size());
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->frames, 1500u);
    EXPECT_EQ(timing->span_us, 51'500'000u);
    // The long frame lasts (512 + 23,040) / 15,360 s and starts after 599 frames, at 19.96666...
    // s. Microseconds are cut off and not rounded, hence the final 6.
    EXPECT_EQ(timing->largest_step_us, 1'533'333u);
    EXPECT_EQ(timing->largest_step_at_us, 19'966'666u);
}

}  // namespace
}  // namespace cvt::vod

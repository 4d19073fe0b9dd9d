#pragma once
// What a segment of a broadcast carries, read from its own bytes: its
// streams and the time of its media. A body in the right framing is not yet
// the segment the playlist names (the sound alone of the same time, an init
// section, a picture, another segment's body), so a stretch takes a segment
// only when what it carries fits its playlist entry and goes on from the
// segment before it. MPEG-TS is read here alone: its tables (PAT, PMT) and
// the times in its PES headers; fragmented MP4 through the box reader of
// `mp4/`, its fragments' decode times and sample durations with the time
// scales and handlers of its init section.
//
// Times are in ticks of 90 kHz, MPEG-TS's own clock, which wraps at 2^33
// there (fragmented MP4 times never wrap).

#include <cstdint>
#include <optional>
#include <vector>

#include "mp4/container.h"

namespace cvt::vod {

inline constexpr std::uint64_t kTicksPerSecond = 90000;
inline constexpr std::uint64_t kTsClockWrap = 1ull << 33;

// The tracks an fMP4 init section declares, as its fragments name them.
struct InitTrack {
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    bool video = false, audio = false;
    std::uint32_t default_duration = 0;  // of a sample, from the section's "trex"
};
struct InitTracks {
    std::vector<InitTrack> tracks;
    bool video() const;
    bool audio() const;
};
// The tracks of an init section ("moov" with its "trak"s); none found in
// anything else.
InitTracks read_init_tracks(mp4::ByteSource& f, std::uint64_t length);

// What a segment carries. Its time is that of its main stream (the
// picture's, else the sound's), in decode order: `start` the first access
// unit's decode time, `span` up to the end of the last one (its step taken
// as the one before it), `largest_step` the longest from one access unit to
// the next.
struct SegmentMedia {
    bool video = false, audio = false;
    bool wraps = false;       // MPEG-TS: `start` is on a clock that wraps at 2^33
    std::uint64_t units = 0;  // access units of the main stream; 0: no media
    std::uint64_t start = 0;
    std::uint64_t span = 0;
    std::uint64_t largest_step = 0;
    bool backwards = false;  // decode time went back within the segment
    // Where its first MPEG-TS packet starts: bytes in front of it (padding,
    // an ID3 tag) are not handed to the joiner.
    std::uint64_t first_byte = 0;
    std::uint64_t end() const { return start + span; }
};

// How far in front of its first packet a transport stream may carry other
// bytes (an ID3 tag, padding), as far as FFmpeg's reader looks for a lost
// sync byte.
inline constexpr std::uint64_t kMostLeadingBytes = 65536;

// A transport stream's media: whole 188-byte packets, each with its sync
// byte, to the last byte, after at most kMostLeadingBytes of anything (an
// ID3v2 tag in front counted apart); none for a body that is not.
std::optional<SegmentMedia> read_ts_media(mp4::ByteSource& f, std::uint64_t length);
// A fragment's media: boxes to the last byte, its "moof"s read against
// `init`; none for a body that is no run of boxes.
std::optional<SegmentMedia> read_fmp4_media(mp4::ByteSource& f, std::uint64_t length, const InitTracks& init);

// Why a segment is not the one its playlist entry names.
enum class SegmentFault {
    none,
    no_media,    // no stream, or no access unit with a time
    no_picture,  // the stretch is a picture: a segment without one is not its segment
    longer_than_announced,
    backwards,            // time goes back within it, or from the segment before it
    lost_stream,          // a stream the segment before it carried is missing
    not_where_announced,  // it does not start where the segment before it announced it would
};

// The room a segment's times have around what is announced: two of its
// frames (an announced duration is written from its own frames' times) and
// a twentieth of the announced time (a duration written to the millisecond,
// a muxer that cuts at the nearest key frame).
std::uint64_t segment_tolerance(const SegmentMedia& m, std::uint64_t announced_ms);

// The segment alone against its announced duration: it carries a picture
// and media no longer than announced (shorter is a gap of the broadcast's
// own, which the next segment's start tells).
SegmentFault judge_segment(const SegmentMedia& m, std::uint64_t announced_ms);
// The segment after `before` (announced `before_ms`): it carries the streams
// `before` did, and starts where `before` announced it would end, never
// before `before`'s own media ended. A broadcast's own gap (a dropped
// connection) is announced so: the segment before it lasts until the next
// one starts. Across a declared discontinuity only the streams count.
SegmentFault judge_following(const SegmentMedia& before, std::uint64_t before_ms, const SegmentMedia& m,
                             bool discontinuity);

// What the segments joined into a stretch carry, added in order: the file
// made of them must hold as much (the download checks it).
class StretchMedia {
public:
    void add(const SegmentMedia& m);
    std::uint64_t frames() const { return frames_; }
    // From the first segment's start to the last one's end.
    std::uint64_t span() const { return span_; }
    // The longest step from one frame to the next, within a segment or
    // across a join: a gap of the broadcast's own is in it.
    std::uint64_t largest_step() const { return largest_step_; }

private:
    std::optional<SegmentMedia> last_;
    std::uint64_t frames_ = 0, span_ = 0, largest_step_ = 0;
};

// `to` − `from` on the segments' clock, negative when `to` is earlier.
std::int64_t ticks_between(std::uint64_t from, std::uint64_t to, bool wraps);

}  // namespace cvt::vod

#pragma once
// What arrived of a stretch of a broadcast, known rather than guessed: the
// broadcast's media playlist gives each segment's address and its span of
// broadcast time, and FFmpeg's playlist reader, at the info level, names
// every segment it opens and every one it cannot. A segment counts as
// arrived only when it was opened and nothing failed while it was read; what
// the demuxer says of the bytes it got (a reconnect's restarted counters)
// is no sign of loss. From that, each run of a stretch is kept, fetched
// again, kept under the span it really holds, or refused.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vod/download_steps.h"

namespace cvt::vod {

// A span of broadcast time, from_ms included, to_ms not.
struct BroadcastSpan {
    std::uint64_t from_ms = 0;
    std::uint64_t to_ms = 0;
    bool operator==(const BroadcastSpan&) const = default;
};

struct PlaylistSegment {
    std::string url;  // absolute, as the reader opens it
    BroadcastSpan span;
};

struct MediaPlaylist {
    std::uint64_t first_sequence = 0;  // #EXT-X-MEDIA-SEQUENCE
    std::vector<PlaylistSegment> segments;
    std::uint64_t end_ms() const { return segments.empty() ? 0 : segments.back().span.to_ms; }
};

// More segments than any broadcast has (two days of one-second segments);
// a playlist beyond it is not read.
inline constexpr std::size_t kMaxPlaylistSegments = 200000;

// An HLS media playlist, each segment's address made absolute against the
// playlist's own; none for a text that is no media playlist, has no segment
// or too many.
std::optional<MediaPlaylist> read_media_playlist(std::string_view text, std::string_view playlist_url);

// `ref` as an address against `base` (an absolute http(s) address): kept
// when it has a scheme, on the base's host when it starts with "/", else
// beside the base's last path component.
std::string resolve_url(std::string_view base, std::string_view ref);

// What FFmpeg's playlist reader said during one run, line by line, with
// "-loglevel level+info" (each line tagged "[component @ 0x…] [level] …").
// Keeps a few bytes per segment address, never the lines.
class SegmentLog {
public:
    void line(std::string_view line);

    // Read by arrival_of.
    bool whole(std::string_view url) const;                  // opened, and nothing failed while it was read
    bool failed(std::uint64_t sequence) const;               // "Failed to open segment N"
    bool failed_before_input(std::uint64_t sequence) const;  // so, while the reader took the stream's measure
    bool overflowed() const { return overflowed_; }

    static constexpr std::size_t kMaxEntries = 2 * kMaxPlaylistSegments;

private:
    enum : unsigned char { kOpened = 1, kTrouble = 2 };
    std::unordered_map<std::uint64_t, unsigned char> opened_;
    std::set<std::uint64_t> failed_, failed_early_;
    std::optional<std::uint64_t> current_;
    bool measured_ = false;  // "Input #0, …": the reader has read the stream's head
    bool overflowed_ = false;
};

// One run of a stretch, as it arrived.
struct RunArrival {
    // The file's first moment lies this much after the stretch's origin:
    // FFmpeg counts time from the first segment it could read while it took
    // the stream's measure, so a failure at the playlist's head moves the
    // whole file later.
    std::uint64_t shift_ms = 0;
    // The file's span of broadcast time.
    BroadcastSpan span;
    // The segments of that span that did not arrive whole, merged where
    // they touch, in order.
    std::vector<BroadcastSpan> missing;
    bool clean() const { return shift_ms == 0 && missing.empty(); }
};

// broadcast_ms: the broadcast's length, 0 when unknown (the playlist's end
// then bounds the span).
RunArrival arrival_of(const SegmentLog& log, const MediaPlaylist& playlist, const VodRange& fetched,
                      std::uint64_t broadcast_ms);

// What becomes of a run of a stretch fetched for the asked part [from, to).
struct StretchVerdict {
    enum class Kind {
        keep,    // `kept` is what the file holds, from `cut_ms` into it
        again,   // fetch the stretch again; `lost` did not arrive
        refuse,  // `lost`, in the asked part, never arrived
    };
    Kind kind = Kind::keep;
    VodRange kept;
    // Where `kept` starts in the file, and whether the file holds more than
    // `kept` (so it is cut to it before it is saved).
    std::uint64_t cut_ms = 0;
    bool needs_cut = false;
    BroadcastSpan lost;
};

// A clean run is kept as fetched. Any other is fetched again while runs are
// left; the last one is refused when the asked part lacks something, else
// kept without the side of a margin that holds a hole (the whole file when
// only its head moved).
StretchVerdict judge_stretch(const RunArrival& run, const VodRange& fetched, std::uint64_t asked_from,
                             std::uint64_t asked_to, bool last_run);

}  // namespace cvt::vod

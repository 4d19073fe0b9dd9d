#pragma once
// A stretch of a broadcast as the editor fetches it, segment by segment: the
// broadcast's media playlist gives each segment's address and its span of
// broadcast time, so what a saved stretch holds is known from which
// segments arrived, never read back from the picture or a tool's log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "mp4/container.h"
#include "vod/download_steps.h"

namespace cvt::vod {

// A span of broadcast time, from_ms included, to_ms not.
struct BroadcastSpan {
    std::uint64_t from_ms = 0;
    std::uint64_t to_ms = 0;
    bool operator==(const BroadcastSpan&) const = default;
};

inline constexpr std::size_t kNoInitSection = static_cast<std::size_t>(-1);

struct PlaylistSegment {
    std::string url;  // absolute
    BroadcastSpan span;
    // Index into MediaPlaylist::init_sections of the section ("#EXT-X-MAP")
    // this segment's media starts from, or kNoInitSection.
    std::size_t init = kNoInitSection;
    // "#EXT-X-DISCONTINUITY" stands before it: its times need not go on
    // from the segment before it.
    bool discontinuity = false;
};

struct MediaPlaylist {
    std::vector<std::string> init_sections;  // absolute addresses
    std::vector<PlaylistSegment> segments;
    std::uint64_t end_ms() const { return segments.empty() ? 0 : segments.back().span.to_ms; }
};

// More segments than any broadcast has (two days of one-second segments);
// a playlist beyond it is not read.
inline constexpr std::size_t kMaxPlaylistSegments = 200000;

// The user's sentences for a playlist the editor does not fetch itself.
inline constexpr std::string_view kUnreadablePlaylistText =
    "No se pudo descargar el tramo del VOD: la lista de segmentos del VOD no se pudo leer. No se guardó el tramo.";
inline constexpr std::string_view kEncryptedPlaylistText =
    "No se puede descargar este tramo del VOD: sus segmentos están cifrados. No se guardó el tramo.";
inline constexpr std::string_view kByteRangePlaylistText =
    "No se puede descargar este tramo del VOD: sus segmentos son partes de un archivo mayor. No se guardó el tramo.";
inline constexpr std::string_view kForeignAddressPlaylistText =
    "No se puede descargar este tramo del VOD: la lista de segmentos del directo nombra una dirección que el editor "
    "no descarga. No se guardó el tramo.";

// An HLS media playlist, each address made absolute against the playlist's
// own (its address after any redirect). Refused, with the user's sentence:
// a text that is no media playlist, has no segment or too many, encrypted
// segments ("#EXT-X-KEY" other than NONE) and byte ranges.
tl::expected<MediaPlaylist, std::string> read_media_playlist(std::string_view text, std::string_view playlist_url);

// `ref` as an address against `base` (an absolute http(s) address): kept
// when it has a scheme, on the base's host when it starts with "/", else
// beside the base's last path component.
std::string resolve_url(std::string_view base, std::string_view ref);

// Whether a segment or init section at `address`, named by the playlist
// read from `playlist_url` (its address after any redirect), is fetched:
// over https, or over plain http only at the playlist's own scheme, host
// and port. A playlist may name any address; plain http elsewhere would let
// it pull another service of this machine or network into the video.
bool fetches_from(std::string_view address, std::string_view playlist_url);

// The segments a stretch fetches, as indexes [first, end) into the
// playlist's, and among them those of the asked part [asked_first,
// asked_end). Empty (first == end) when the fetched span holds no segment.
struct StretchSegments {
    std::size_t first = 0, end = 0;
    std::size_t asked_first = 0, asked_end = 0;
};
StretchSegments stretch_segments(const MediaPlaylist& playlist, const VodRange& fetched, std::uint64_t asked_from,
                                 std::uint64_t asked_to);

// Whether every address the stretch fetches, the segments of [first, end)
// and the init sections they start from, passes fetches_from: one that does
// not refuses the whole stretch before any request.
bool fetches_all_of(const MediaPlaylist& playlist, const StretchSegments& s, std::string_view playlist_url);

// How a segment's body is framed: MPEG-TS packets, or ISO boxes (fMP4).
// A segment is framed as its init section is; one without an init section
// is MPEG-TS, the only kind a media playlist names without one.
enum class SegmentFraming { transport_stream, iso_boxes };

// Whether a segment's body, as it lies in `f` of `length` bytes, is whole in
// the framing expected of it: MPEG-TS as whole 188-byte packets, each
// starting with its sync byte, after what may stand in front of the first
// (`read_ts_media`); ISO boxes to its last byte. A body short of
// what the service has (it announced fewer bytes than it sent) fails it
// though curl took it whole, and so does anything else that came with a
// 200: a web page, a text, an empty or garbage body.
bool segment_is_whole(mp4::ByteSource& f, std::uint64_t length, SegmentFraming framing);

// The framing an init section's body is whole in, which its segments then
// must be: nothing for a body whole in neither.
std::optional<SegmentFraming> init_section_framing(mp4::ByteSource& f, std::uint64_t length);

// The lengths that the successful answers (2xx) in a header dump of curl
// (`--dump-header`: each answer's status line and headers, one answer after
// another, redirects included) announce in their Content-Length. An answer
// still arriving counts once its length is there. A compressed answer
// (a Content-Encoding) is left out: its length counts compressed bytes, and
// the segment is written decoded.
std::vector<std::uint64_t> announced_lengths(std::string_view header_dump);

// What becomes of a stretch once each of its segments arrived or not
// (`arrived` by playlist index, for [first, end)): refused when a segment of
// the asked part is missing, naming the part (`lost`); else the run of
// arrived segments around the asked part, [first, end), which is what the
// file holds, under `kept`.
struct StretchVerdict {
    bool refused = false;
    BroadcastSpan lost;
    std::size_t first = 0, end = 0;
    VodRange kept;
};
StretchVerdict judge_stretch(const MediaPlaylist& playlist, const StretchSegments& s, const std::vector<bool>& arrived);

}  // namespace cvt::vod

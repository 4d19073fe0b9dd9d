/*
 * Turns a playlist text into timed segments, chooses those a stretch needs, and decides from which
 * ones arrived what the stretch holds. The pieces share no state: playlist indexes tie them
 * together, so StretchSegments and the arrival flags mean something only with the MediaPlaylist
 * they were made from. A stretch's index ranges come first, then the check of its addresses before
 * any request. Each body is then tested for framing, with the lengths its answers announced read
 * from curl's header dump. The verdict comes last, from the arrival flags.
 */
#include "vod/segments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>

#include "net/address.h"
#include "text/ascii.h"
#include "text/unicode_space.h"
#include "util/saturating.h"
#include "vod/segment_media.h"

namespace cvt::vod {

namespace {

// "#EXTINF:<seconds>[,<title>]" as microseconds; none when unreadable.
std::optional<std::uint64_t> extinf_us(std::string_view rest) {
    rest = rest.substr(0, rest.find(','));
    rest = text::trim_ascii_space(rest);
    double seconds = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    // The whole field must be a number: "4.0x" leaves `end` short and is refused. from_chars also
    // reads "inf" and "nan", hence the finite check. The cap of 1e6 seconds keeps the product at
    // 1e12 or less, well within what llround returns.
    if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 1e6)
        return std::nullopt;
    // Rounded, not cut: a decimal such as 4.004 may have no exact double, and cutting could lose a
    // microsecond.
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// The value of NAME in a tag's attribute list ("A=1,NAME=\"v\",B=x"),
// quotes removed; none when it is absent.
std::optional<std::string_view> attribute(std::string_view list, std::string_view name) {
    // Walks the list pair by pair instead of searching for NAME, so a name inside another
    // attribute's value is not taken for the attribute. The result is a view into the caller's
    // text.
    while (!list.empty()) {
        const std::size_t eq = list.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = text::trim_ascii_space(list.substr(0, eq));
        list.remove_prefix(eq + 1);
        std::string_view value;
        if (list.starts_with('"')) {
            // A quoted value may hold commas, so it ends at its closing quote. For `"v",B=x` the
            // quote is found at 2, the value is the 1 character between, and `,B=x` is left.
            // Without a closing quote the value runs to the end.
            const std::size_t close = list.find('"', 1);
            value = list.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            list.remove_prefix(close == std::string_view::npos ? list.size() : close + 1);
        } else {
            value = list.substr(0, list.find(','));
            list.remove_prefix(value.size());
        }
        // Drops whatever stands between the value and the next comma, so the next round starts at
        // a name.
        const std::size_t comma = list.find(',');
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (key == name) return text::trim_ascii_space(value);
    }
    return std::nullopt;
}

// The texts are views of constants while the error type is std::string, so the sentence is copied.
tl::unexpected<std::string> refused(std::string_view text) { return tl::unexpected(std::string(text)); }

}  // namespace

std::string resolve_url(std::string_view base, std::string_view ref) {
    const std::size_t scheme_end = ref.find("://");
    if (scheme_end != std::string_view::npos && ref.find_first_of("/?#") > scheme_end) return std::string(ref);
    const std::size_t base_scheme = base.find("://");
    const std::size_t host_from = base_scheme == std::string_view::npos ? 0 : base_scheme + 3;
    const std::size_t path_from = std::min(base.find('/', host_from), base.size());
    if (ref.starts_with("//"))
        return std::string(base.substr(0, host_from == 0 ? 0 : base_scheme + 1)) + std::string(ref);
    if (ref.starts_with("/")) return std::string(base.substr(0, path_from)) + std::string(ref);
    // Beside the last component of the base's path (its query left out).
    std::string_view path = base.substr(0, std::min(base.find_first_of("?#", path_from), base.size()));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash < path_from) return std::string(path) + "/" + std::string(ref);
    return std::string(path.substr(0, slash + 1)) + std::string(ref);
}

tl::expected<MediaPlaylist, std::string> read_media_playlist(std::string_view text, std::string_view playlist_url) {
    MediaPlaylist out;
    // The running time is kept in microseconds and cut to milliseconds only when a span is
    // written, so rounding does not add up. Two segments of 2.0005 s give [0, 2000) and [2000,
    // 4001), where cutting each length first would end at 4000. Each span starts where the one
    // before ends, the order stretch_segments searches by.
    std::uint64_t at_us = 0;
    // The length of the segment the next address names (a plain pair: GCC
    // takes an optional read after its check for one never set).
    std::uint64_t pending_us = 0;
    bool pending = false;
    bool header = false;
    std::size_t init = kNoInitSection;
    bool discontinuity = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text::trim_ascii_space(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;
        if (line.starts_with("#EXTM3U")) {
            header = true;
        } else if (line.starts_with("#EXT-X-STREAM-INF")) {
            return refused(kUnreadablePlaylistText);  // a master playlist: variants, not segments
        } else if (line.starts_with("#EXT-X-KEY:") || line.starts_with("#EXT-X-SESSION-KEY:")) {
            // A key tag without a METHOD is refused too, since an absent value differs from
            // "NONE".
            if (attribute(line.substr(line.find(':') + 1), "METHOD") != "NONE") return refused(kEncryptedPlaylistText);
        } else if (line.starts_with("#EXT-X-BYTERANGE")) {
            return refused(kByteRangePlaylistText);
        } else if (line.starts_with("#EXT-X-MAP:")) {
            const std::string_view attrs = line.substr(11);
            if (attribute(attrs, "BYTERANGE")) return refused(kByteRangePlaylistText);
            auto uri = attribute(attrs, "URI");
            if (!uri || uri->empty()) return refused(kUnreadablePlaylistText);
            out.init_sections.push_back(resolve_url(playlist_url, *uri));
            // Holds for the segments that follow until another map tag replaces it; unlike the
            // length and the discontinuity, it is not reset after a segment.
            init = out.init_sections.size() - 1;
        } else if (line.starts_with("#EXT-X-DISCONTINUITY") && !line.starts_with("#EXT-X-DISCONTINUITY-")) {
            // The trailing "-" is ruled out because "#EXT-X-DISCONTINUITY-SEQUENCE" begins the
            // same way and marks no break.
            discontinuity = true;
        } else if (line.starts_with("#EXTINF:")) {
            auto length = extinf_us(line.substr(8));
            if (!length) return refused(kUnreadablePlaylistText);
            pending_us = *length;
            pending = true;
        } else if (!line.starts_with("#")) {
            // An address needs a length of its own: without one its span, and those after it,
            // would be unknown.
            if (!pending || out.segments.size() >= kMaxPlaylistSegments) return refused(kUnreadablePlaylistText);
            const std::uint64_t from_us = at_us;
            at_us = util::sat_add(at_us, pending_us);
            out.segments.push_back(
                {resolve_url(playlist_url, line), {from_us / 1000, at_us / 1000}, init, discontinuity});
            pending = false;
            discontinuity = false;
        }
    }
    // The header may stand on any line, but a text without it is refused even when it names
    // segments.
    if (!header || out.segments.empty()) return refused(kUnreadablePlaylistText);
    return out;
}

bool fetches_from(std::string_view address, std::string_view playlist_url) {
    const auto there = net::place_of(address);
    if (!there) return false;
    if (there->origin.scheme == "https") return true;
    // Both sides are optionals and `there` holds a value here, so a playlist address that yields
    // no place matches nothing.
    return there->origin.scheme == "http" && there == net::place_of(playlist_url);
}

// Both searches are binary and rely on spans in time order. With spans [0, 2000), [2000, 4000) and
// [4000, 6000), the range 2000 to 4000 gives indexes [1, 2): touching an edge is no overlap.
StretchSegments stretch_segments(const MediaPlaylist& playlist, const VodRange& fetched, std::uint64_t asked_from,
                                 std::uint64_t asked_to) {
    const auto& segs = playlist.segments;
    // The segments that overlap [from, to), as indexes [first, end).
    auto overlapping = [&](std::uint64_t from, std::uint64_t to) {
        auto first =
            std::partition_point(segs.begin(), segs.end(), [&](const auto& s) { return s.span.to_ms <= from; });
        auto end = std::partition_point(first, segs.end(), [&](const auto& s) { return s.span.from_ms < to; });
        return std::pair(static_cast<std::size_t>(first - segs.begin()), static_cast<std::size_t>(end - segs.begin()));
    };
    const std::uint64_t fetched_end = util::sat_add(fetched.origin_ms, fetched.covers_ms);
    StretchSegments out;
    std::tie(out.first, out.end) = overlapping(fetched.origin_ms, fetched_end);
    // The asked part as the stretch holds it; one that lies past the
    // playlist's end asks for what the stretch has there.
    const std::uint64_t from = std::clamp(asked_from, fetched.origin_ms, fetched_end);
    // Bounded below by `from`, so a reversed request becomes an empty one and clamp's bounds stay
    // in order.
    const std::uint64_t to = std::clamp(asked_to, from, fetched_end);
    // At least one millisecond is looked up, so an empty request at 5000 still finds the segment
    // playing at 5000.
    std::tie(out.asked_first, out.asked_end) = overlapping(from, std::max(to, from + 1));
    // No segment lies at that point, as when the playlist ends before it. The whole stretch then
    // counts as asked, so any segment missing from it refuses it in judge_stretch.
    if (out.asked_first >= out.asked_end) {
        out.asked_first = out.first;
        out.asked_end = out.end;
    }
    return out;
}

StretchVerdict judge_stretch(const MediaPlaylist& playlist, const StretchSegments& s,
                             const std::vector<bool>& arrived) {
    const auto& segs = playlist.segments;
    // An index past the end of `arrived` counts as missing.
    auto came = [&](std::size_t i) { return i < arrived.size() && arrived[i]; };
    StretchVerdict v;
    for (std::size_t i = s.asked_first; i < s.asked_end; ++i) {
        if (came(i)) continue;
        if (!v.refused) v.lost.from_ms = segs[i].span.from_ms;
        v.refused = true;
        // Moved on at each missing segment, so `lost` runs from the first missing one to the last,
        // including arrived ones between. With [6000, 8000) and [10000, 12000) missing, it is 6000
        // to 12000.
        v.lost.to_ms = segs[i].span.to_ms;
    }
    // An empty asked part is refused as well, with `lost` left at zero.
    if (v.refused || s.asked_first >= s.asked_end) {
        v.refused = true;
        return v;
    }
    // The run grows outwards from the asked part and stops at the first missing segment on each
    // side. With a stretch of [0, 6), [2, 4) asked and 0 missing, it becomes [1, 6). Segments that
    // arrived beyond a gap are left out, so the kept span has no hole.
    v.first = s.asked_first;
    while (v.first > s.first && came(v.first - 1)) --v.first;
    v.end = s.asked_end;
    while (v.end < s.end && came(v.end)) ++v.end;
    const std::uint64_t from = segs[v.first].span.from_ms;
    v.kept = {from, segs[v.end - 1].span.to_ms - from};
    return v;
}

bool fetches_all_of(const MediaPlaylist& playlist, const StretchSegments& s, std::string_view playlist_url) {
    for (std::size_t i = s.first; i < s.end && i < playlist.segments.size(); ++i) {
        const auto& seg = playlist.segments[i];
        if (!fetches_from(seg.url, playlist_url)) return false;
        // kNoInitSection is the largest size_t, so it fails this bound and no section is looked
        // up.
        if (seg.init < playlist.init_sections.size() && !fetches_from(playlist.init_sections[seg.init], playlist_url))
            return false;
    }
    return true;
}

bool segment_is_whole(mp4::ByteSource& f, std::uint64_t length, SegmentFraming framing) {
    return framing == SegmentFraming::transport_stream ? read_ts_media(f, length).has_value()
                                                       : mp4::boxes_reach_end(f, length);
}

// Uses the same test as the segments, so a section and its segments are held to one rule.
std::optional<SegmentFraming> init_section_framing(mp4::ByteSource& f, std::uint64_t length) {
    for (auto framing : {SegmentFraming::transport_stream, SegmentFraming::iso_boxes})
        if (segment_is_whole(f, length, framing)) return framing;
    return std::nullopt;
}

std::vector<std::uint64_t> announced_lengths(std::string_view header_dump) {
    std::vector<std::uint64_t> out;
    bool success = false;
    bool encoded = false;
    // A plain pair: GCC's release build takes the optional's value as read
    // uninitialized once the encoding is judged beside it.
    bool has_length = false;
    std::uint64_t length = 0;
    // Closes the answer read so far and clears its state, so a redirect's headers do not leak into
    // the next answer. It runs at each status line and once after the loop, since no status line
    // follows the last answer.
    auto answer_ends = [&] {
        if (success && has_length && !encoded) out.push_back(length);
        success = false;
        encoded = false;
        has_length = false;
    };
    while (!header_dump.empty()) {
        const std::size_t nl = header_dump.find('\n');
        const std::string_view line = text::trim_ascii_space(header_dump.substr(0, nl));
        header_dump.remove_prefix(nl == std::string_view::npos ? header_dump.size() : nl + 1);
        if (line.starts_with("HTTP/")) {
            answer_ends();
            const std::size_t space = line.find(' ');
            // The first digit of the code decides: "HTTP/1.1 206" counts, "HTTP/1.1 302" does not.
            success = space != std::string_view::npos && line.substr(space + 1).starts_with('2');
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Header names are compared in lower case because HTTP ignores their case, and HTTP/2
        // sends them in lower case.
        const std::string name = text::ascii_lower(line.substr(0, colon));
        const std::string_view value = text::trim_ascii_space(line.substr(colon + 1));
        // A compressed body's length is not the segment's, which curl
        // writes decoded.
        if (name == "content-encoding") encoded = encoded || text::ascii_lower(value) != "identity";
        if (name != "content-length") continue;
        std::uint64_t n = 0;
        // Parsed into `n` first, so a value that is no plain number leaves an earlier length of
        // the same answer as it was.
        if (auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
            length = n;
            has_length = true;
        }
    }
    answer_ends();
    return out;
}

}  // namespace cvt::vod

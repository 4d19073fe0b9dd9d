#include "vod/segments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/unicode_space.h"
#include "util/saturating.h"

namespace cvt::vod {

namespace {

std::uint64_t address_key(std::string_view url) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : url) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::optional<std::uint64_t> read_leading_count(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end == s.data()) return std::nullopt;
    return v;
}

// "#EXTINF:<seconds>[,<title>]" as microseconds; none when unreadable.
std::optional<std::uint64_t> extinf_us(std::string_view rest) {
    rest = rest.substr(0, rest.find(','));
    rest = text::trim_ascii_space(rest);
    double seconds = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 1e6)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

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

std::optional<MediaPlaylist> read_media_playlist(std::string_view text, std::string_view playlist_url) {
    MediaPlaylist out;
    std::uint64_t at_us = 0;
    // The length of the segment the next address names (a plain pair: GCC
    // takes an optional read after its check for one never set).
    std::uint64_t pending_us = 0;
    bool pending = false;
    bool header = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text::trim_ascii_space(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;
        if (line.starts_with("#EXTM3U")) {
            header = true;
        } else if (line.starts_with("#EXT-X-STREAM-INF")) {
            return std::nullopt;  // a master playlist: variants, not segments
        } else if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            if (auto n = read_leading_count(line.substr(22))) out.first_sequence = *n;
        } else if (line.starts_with("#EXTINF:")) {
            auto length = extinf_us(line.substr(8));
            if (!length) return std::nullopt;
            pending_us = *length;
            pending = true;
        } else if (!line.starts_with("#")) {
            if (!pending || out.segments.size() >= kMaxPlaylistSegments) return std::nullopt;
            const std::uint64_t from_us = at_us;
            at_us = util::sat_add(at_us, pending_us);
            out.segments.push_back({resolve_url(playlist_url, line), {from_us / 1000, at_us / 1000}});
            pending = false;
        }
    }
    if (!header || out.segments.empty()) return std::nullopt;
    return out;
}

void SegmentLog::line(std::string_view line) {
    static constexpr std::string_view kLevels[] = {"[info] ", "[warning] ", "[error] ", "[fatal] ", "[panic] "};
    std::size_t at = std::string_view::npos;
    std::size_t level = 0;
    for (std::size_t i = 0; i < std::size(kLevels); ++i) {
        const std::size_t p = line.find(kLevels[i]);
        if (p < at) {
            at = p;
            level = i;
        }
    }
    if (at == std::string_view::npos) return;
    const std::string_view source = line.substr(0, at);
    const std::string_view message = line.substr(at + kLevels[level].size());

    constexpr std::string_view kOpening = "Opening '";
    constexpr std::string_view kForReading = "' for reading";
    if (message.starts_with(kOpening) && message.ends_with(kForReading)) {
        const std::string_view url =
            message.substr(kOpening.size(), message.size() - kOpening.size() - kForReading.size());
        const std::uint64_t key = address_key(url);
        if (!opened_.count(key) && opened_.size() >= kMaxEntries) {
            overflowed_ = true;
            current_.reset();
            return;
        }
        opened_[key] |= kOpened;
        current_ = key;
        return;
    }
    constexpr std::string_view kFailed = "Failed to open segment ";
    if (message.starts_with(kFailed)) {
        auto n = read_leading_count(message.substr(kFailed.size()));
        if (n && failed_.size() < kMaxEntries) {
            failed_.insert(*n);
            if (!measured_) failed_early_.insert(*n);
        } else {
            overflowed_ = true;
        }
        if (current_) opened_[*current_] |= kTrouble;
        return;
    }
    if (source.find_first_not_of(" \t\r") == std::string_view::npos && message.starts_with("Input #0, ")) {
        measured_ = true;
        return;
    }
    // A failure of the layers that fetch the segment being read: a request
    // that failed, a body that ended before its length. The demuxer's words
    // about the bytes it got are no such sign.
    if (level < 2 || !current_) return;
    static constexpr std::string_view kReaders[] = {"[hls ", "[http ",   "[https ",      "[tcp ",
                                                    "[tls ", "[crypto ", "[AVIOContext "};
    for (auto reader : kReaders) {
        if (source.find(reader) != std::string_view::npos) {
            opened_[*current_] |= kTrouble;
            return;
        }
    }
}

bool SegmentLog::whole(std::string_view url) const {
    auto it = opened_.find(address_key(url));
    return it != opened_.end() && it->second == kOpened;
}

bool SegmentLog::failed(std::uint64_t sequence) const { return failed_.count(sequence) != 0; }

bool SegmentLog::failed_before_input(std::uint64_t sequence) const { return failed_early_.count(sequence) != 0; }

RunArrival arrival_of(const SegmentLog& log, const MediaPlaylist& playlist, const VodRange& fetched,
                      std::uint64_t broadcast_ms) {
    RunArrival run;
    const auto& segs = playlist.segments;
    std::size_t head = 0;
    while (head < segs.size() && log.failed_before_input(playlist.first_sequence + head)) ++head;
    const std::uint64_t end_limit = broadcast_ms != 0 ? broadcast_ms : playlist.end_ms();
    if (head == segs.size()) {
        // Nothing of the playlist could be read: the whole stretch is missing.
        run.shift_ms = fetched.covers_ms;
        run.span = {fetched.origin_ms, fetched.origin_ms};
        run.missing.push_back({fetched.origin_ms, util::sat_add(fetched.origin_ms, fetched.covers_ms)});
        return run;
    }
    run.shift_ms = segs[head].span.from_ms - segs.front().span.from_ms;
    const std::uint64_t from = util::sat_add(fetched.origin_ms, run.shift_ms);
    const std::uint64_t to = std::max(from, std::min(util::sat_add(from, fetched.covers_ms), end_limit));
    run.span = {from, to};
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const BroadcastSpan& s = segs[i].span;
        if (s.to_ms <= from || s.from_ms >= to) continue;
        const bool arrived = !log.overflowed() && log.whole(segs[i].url) && !log.failed(playlist.first_sequence + i);
        if (arrived) continue;
        if (!run.missing.empty() && run.missing.back().to_ms >= s.from_ms)
            run.missing.back().to_ms = std::max(run.missing.back().to_ms, s.to_ms);
        else run.missing.push_back(s);
    }
    return run;
}

StretchVerdict judge_stretch(const RunArrival& run, const VodRange& fetched, std::uint64_t asked_from,
                             std::uint64_t asked_to, bool last_run) {
    StretchVerdict v;
    if (run.clean()) {
        v.kept = fetched;
        return v;
    }
    const std::uint64_t fetched_end = util::sat_add(fetched.origin_ms, fetched.covers_ms);
    // The asked part as the stretch can hold it (the broadcast may end first).
    const std::uint64_t from = std::max(asked_from, fetched.origin_ms);
    const std::uint64_t to = std::max(from, std::min(asked_to, fetched_end));

    std::vector<BroadcastSpan> lost_in_asked;
    if (from < run.span.from_ms) lost_in_asked.push_back({fetched.origin_ms, run.span.from_ms});
    for (const auto& m : run.missing)
        if (m.from_ms < to && m.to_ms > from) lost_in_asked.push_back(m);
    if (run.span.to_ms < to) lost_in_asked.push_back({run.span.to_ms, to});

    if (!last_run) {
        v.kind = StretchVerdict::Kind::again;
        v.lost = !run.missing.empty() ? BroadcastSpan{run.missing.front().from_ms, run.missing.back().to_ms}
                                      : BroadcastSpan{fetched.origin_ms, run.span.from_ms};
        return v;
    }
    if (!lost_in_asked.empty()) {
        v.kind = StretchVerdict::Kind::refuse;
        v.lost = {lost_in_asked.front().from_ms, lost_in_asked.back().to_ms};
        return v;
    }
    std::uint64_t start = run.span.from_ms;
    std::uint64_t end = run.span.to_ms;
    for (const auto& m : run.missing) {
        if (m.to_ms <= from) start = std::max(start, m.to_ms);
        if (m.from_ms >= to) end = std::min(end, m.from_ms);
    }
    v.kept = {start, end - start};
    v.cut_ms = start - run.span.from_ms;
    v.needs_cut = start != run.span.from_ms || end != run.span.to_ms;
    return v;
}

}  // namespace cvt::vod

#include "ffmpeg/frame_probe.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "project/geometry.h"
#include "project/model.h"
#include "text/lines.h"

namespace cvt::ffmpeg {

namespace {

// How much of a read is taken as complete at either end: the read ends at
// the first packet past its end, and packets stored ahead of earlier-shown
// ones may be cut off there. Frames are known this far around a cut.
constexpr std::int64_t kReadEdgeUs = 500'000;
constexpr std::int64_t kKnownAroundUs = 500'000;
// How far the file's start may lie from the one the reads were placed with
// (0, before ffprobe has told it) and the reads still hold every known
// frame: the reads reach this much further.
constexpr std::int64_t kStartSlackUs = 500'000;
constexpr std::int64_t kReadAroundUs = kKnownAroundUs + kReadEdgeUs + kStartSlackUs;
// The cut times of a project gathered at most; and the stretches read one by
// one at most: past that one stretch from the first to the last (its list of
// intervals is one argument of ffprobe's, which the system caps in size).
constexpr std::size_t kMostCutTimes = 200'000;
constexpr std::size_t kMostIntervals = 2'000;

void push_range(std::vector<std::uint64_t>& out, const project::SegmentDto& s) {
    out.push_back(s.start_ms);
    out.push_back(s.end_ms);
}

template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// "1.234567" (an optional sign, up to six decimals) as microseconds.
std::optional<std::int64_t> seconds_as_us(std::string_view s) {
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    const auto point = s.find('.');
    const auto whole = number<std::int64_t>(s.substr(0, point));
    if (!whole || *whole > INT64_MAX / 1'000'000 - 1) return std::nullopt;
    std::int64_t us = *whole * 1'000'000;
    if (point != std::string_view::npos) {
        std::string_view frac = s.substr(point + 1);
        if (frac.empty() || frac.size() > 9 || !number<std::int64_t>(frac)) return std::nullopt;
        std::int64_t scale = 100'000;
        for (std::size_t i = 0; i < frac.size() && i < 6; ++i, scale /= 10) us += (frac[i] - '0') * scale;
    }
    return negative ? -us : us;
}

// A time moved by an offset, both from the file: stops at the ends of the
// range instead of wrapping.
std::int64_t shifted_us(std::int64_t us, std::int64_t by) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(us, by, &out)) return by > 0 ? INT64_MAX : INT64_MIN;
    return out;
}

template <class F>
void each_line(std::string_view text, F&& fn) {
    text::BoundedLineSplitter lines;
    lines.feed(text, fn);
    lines.finish(fn);
}

std::vector<output::FrameTimes::Span> merged(std::vector<output::FrameTimes::Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.from_us < b.from_us; });
    std::vector<output::FrameTimes::Span> out;
    for (const auto& s : spans) {
        if (!out.empty() && s.from_us <= out.back().to_us) {
            out.back().to_us = std::max(out.back().to_us, s.to_us);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> cut_times(const output::ExportRequest& request) {
    std::vector<std::uint64_t> out;
    for (const auto& s : request.segments) push_range(out, s);
    for (const auto& r : request.mute_ranges) push_range(out, r);
    return out;
}

std::vector<std::uint64_t> cut_times(const output::ProjectExportRequest& request) {
    std::vector<std::uint64_t> out;
    for (const auto& s : request.segments) push_range(out, s);
    for (const auto& r : request.mute_ranges) push_range(out, r);
    std::vector<std::uint64_t> bounds;
    for (const auto& s : request.segments) push_range(bounds, s);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (const auto& track : request.project.tracks)
        for (const auto& item : track.items) {
            const auto* v = std::get_if<project::VideoKindDto>(&item.kind);
            if (v == nullptr || v->source_id != project::MAIN_SOURCE_ID) continue;
            const float s = project::Item::effective_speed(item.speed);
            const std::uint64_t end = project::sat_add(item.start_ms, item.duration_ms);
            auto at = [&](std::uint64_t t) {
                out.push_back(
                    project::sat_add(v->source_in_ms, project::round_u64(s * static_cast<float>(t - item.start_ms))));
            };
            at(item.start_ms);
            at(end);
            // Items that overlap on a track could each hold every bound: the
            // rest of the cuts are then cut at their times as given.
            for (auto b = std::upper_bound(bounds.begin(), bounds.end(), item.start_ms);
                 b != bounds.end() && *b < end && out.size() < kMostCutTimes; ++b)
                at(*b);
        }
    return out;
}

std::optional<StreamClock> stream_clock_from_ffprobe(std::string_view text) {
    StreamClock c;
    bool bad = false;
    // A program's streams ("program,stream,1/90000") come before the streams.
    each_line(text, [&](std::string_view l) {
        if (l.rfind("stream,", 0) == 0 && c.den == 0) {
            const std::string_view v = l.substr(7);
            const auto slash = v.find('/');
            const auto num = number<std::int64_t>(v.substr(0, slash));
            const auto den = slash == std::string_view::npos ? std::nullopt : number<std::int64_t>(v.substr(slash + 1));
            if (!num || !den || *num <= 0 || *den <= 0 || *num > 1'000'000) {
                bad = true;
                return;
            }
            c.num = *num;
            c.den = *den;
        } else if (l.rfind("format,", 0) == 0) {
            c.start_us = seconds_as_us(l.substr(7)).value_or(0);
        }
    });
    if (bad || c.den == 0) return std::nullopt;
    return c;
}

FrameQuery frame_query(std::vector<std::uint64_t> times_ms, std::int64_t start_us) {
    std::sort(times_ms.begin(), times_ms.end());
    times_ms.erase(std::unique(times_ms.begin(), times_ms.end()), times_ms.end());
    std::vector<output::FrameTimes::Span> reads;
    std::vector<output::FrameTimes::Span> known;
    for (std::uint64_t t : times_ms) {
        if (t > static_cast<std::uint64_t>(INT64_MAX / 1000) - 2'000'000) continue;
        const std::int64_t us = static_cast<std::int64_t>(t) * 1000;
        reads.push_back({std::max<std::int64_t>(us - kReadAroundUs, 0), us + kReadAroundUs});
        known.push_back({us - kKnownAroundUs, us + kKnownAroundUs});
    }
    FrameQuery q;
    q.start_us = start_us;
    reads = merged(std::move(reads));
    if (reads.size() > kMostIntervals) reads = {{reads.front().from_us, reads.back().to_us}};
    for (const auto& r : reads) {
        const output::FrameTimes::Span file{std::max<std::int64_t>(shifted_us(r.from_us, start_us), 0),
                                            std::max<std::int64_t>(shifted_us(r.to_us, start_us), 0)};
        if (!q.intervals.empty()) q.intervals += ',';
        const auto text = [](std::int64_t us) { return fmt::format("{}.{:06}", us / 1'000'000, us % 1'000'000); };
        q.intervals += text(file.from_us) + '%' + text(file.to_us);
        q.asked.push_back(file);
    }
    q.spans = merged(std::move(known));
    return q;
}

bool answers_query(const FrameQuery& query, const StreamClock& clock) {
    if (clock.start_us == query.start_us) return true;
    // What each read holds for certain, in the file's own times: from its
    // first packet on when it began at or before the file's start.
    std::vector<output::FrameTimes::Span> held;
    for (const auto& a : query.asked) {
        const std::int64_t from =
            a.from_us <= clock.start_us ? INT64_MIN : shifted_us(shifted_us(a.from_us, -clock.start_us), kReadEdgeUs);
        held.push_back({from, shifted_us(shifted_us(a.to_us, -clock.start_us), -kReadEdgeUs)});
    }
    // The reads are apart and in order: a span can lie only in the last one
    // that begins at or before it.
    return std::all_of(query.spans.begin(), query.spans.end(), [&](const output::FrameTimes::Span& s) {
        const auto after =
            std::upper_bound(held.begin(), held.end(), s.from_us,
                             [](std::int64_t us, const output::FrameTimes::Span& h) { return us < h.from_us; });
        return after != held.begin() && s.to_us <= std::prev(after)->to_us;
    });
}

std::vector<std::string> frame_probe_args(const FrameQuery& query, const std::string& input, bool with_clock) {
    return {"-v",
            "error",
            "-select_streams",
            "v:0",
            "-show_entries",
            with_clock ? "stream=time_base:format=start_time:packet=pts,duration,flags" : "packet=pts,duration,flags",
            "-read_intervals",
            query.intervals,
            "-of",
            "csv=p=1",
            input};
}

output::FrameTimes frame_times_from_ffprobe(std::string_view answer, const StreamClock& clock,
                                            std::vector<output::FrameTimes::Span> spans) {
    // Exact in 128 bits: a time base's ticks can be far finer than a
    // microsecond over a day of material.
    const auto us_of = [&](std::int64_t ticks) {
        const __int128 scaled = static_cast<__int128>(ticks) * clock.num * 1'000'000;
        __int128 us = scaled / clock.den;
        if (scaled % clock.den != 0 && scaled < 0) --us;
        return static_cast<std::int64_t>(us) - clock.start_us;
    };
    std::vector<std::int64_t> starts;
    std::optional<std::int64_t> last_pts;
    std::int64_t last_duration = 0;
    each_line(answer, [&](std::string_view l) {
        if (l.rfind("packet,", 0) != 0) return;
        l.remove_prefix(7);
        const auto first = l.find(',');
        const auto second = first == std::string_view::npos ? first : l.find(',', first + 1);
        const auto pts = number<std::int64_t>(l.substr(0, first));
        if (!pts || *pts > INT64_MAX / 2 || *pts < INT64_MIN / 2) return;
        if (second != std::string_view::npos && l.substr(second + 1).find('D') != std::string_view::npos) return;
        starts.push_back(us_of(*pts));
        if (!last_pts || *pts > *last_pts) {
            last_pts = *pts;
            const auto duration = first == std::string_view::npos
                                      ? std::nullopt
                                      : number<std::int64_t>(l.substr(first + 1, second - first - 1));
            last_duration = duration && *duration > 0 && *duration < INT64_MAX / 4 ? *duration : 0;
        }
    });
    // Where the last frame read ends: at the file's end, a cut there keeps
    // that frame whole instead of being taken for a cut inside it.
    if (last_pts && last_duration > 0) starts.push_back(us_of(*last_pts + last_duration));
    return output::FrameTimes(std::move(starts), std::move(spans));
}

}  // namespace cvt::ffmpeg

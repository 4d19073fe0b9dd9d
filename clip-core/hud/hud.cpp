/*
 * Tells from small colour measurements of four portraits in a video whether they can be read, and
 * when several of them change close together. strip and bands place the areas as fractions of the
 * frame, ffmpeg_args asks FFmpeg for that strip as raw RGB, and measure_frame reduces a frame to
 * one HudSample. The raw bytes carry no dimensions, so both of these need the same Strip.
 * spread_times has to date the samples before read_verdict, which classifies each portrait and
 * builds events from the readable ones alone.
 */
#include "hud/hud.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace cvt::hud {

namespace {

// Truncates toward zero, saturating at both ends (NaN gives 0).
std::uint32_t to_u32(float v) {
    // The comparison is negated so that NaN fails it as well. Both bounds are needed because
    // casting a float outside the target's range is undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

// The strip begins at the first band and ends with the last: 0.7465 + 0.0407 - 0.5741 = 0.2131.
// Changing a band at either end means changing these values too.
constexpr float kTop = 0.5741f;
constexpr float kStripHeight = 0.2131f;
constexpr float kBandHeight = 0.0407f;
constexpr std::array<float, kPortraits> kBandTops = {0.5741f, 0.6341f, 0.6896f, 0.7465f};

// The lower threshold decides whether a portrait moves at all, the higher one whether a change is
// strong enough to count towards an event.
constexpr float kVisibleChange = 0.03f;
constexpr float kClearChange = 0.08f;
constexpr float kCoveredAbove = 0.45f;
constexpr std::uint64_t kWindowMs = 45000;
constexpr std::uint64_t kBeforeMs = 12000;
constexpr std::uint64_t kAfterMs = 6000;

}  // namespace

// A 1920 by 1080 video gives x 70, y 620, width 43 and height 230. Width and height are at least
// 1, so a tiny video does not ask for an empty crop.
Strip strip(std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    Strip f;
    f.x = to_u32(0.0365f * w);
    f.y = to_u32(kTop * h);
    f.w = std::max<std::uint32_t>(1, to_u32(0.0229f * w));
    f.h = std::max<std::uint32_t>(1, to_u32(kStripHeight * h));
    return f;
}

// Rows are relative to the strip, with r1 exclusive: for a height of 230 the second band covers
// rows 64 to 107.
std::array<Band, kPortraits> bands(std::uint32_t strip_height) {
    const float h = static_cast<float>(strip_height);
    std::array<Band, kPortraits> out{};
    for (std::size_t k = 0; k < kPortraits; ++k) {
        const float top = kBandTops[k];
        out[k].r0 = to_u32(((top + (-kTop)) / kStripHeight) * h);
        // The limit keeps the last band inside the strip whatever float rounding does, since
        // measure_frame reads rows by these numbers.
        out[k].r1 = std::min(strip_height, to_u32((((top + kBandHeight) + (-kTop)) / kStripHeight) * h));
    }
    return out;
}

// Answers the message to show, or nothing when the size is acceptable; kMaxSide itself is
// accepted.
std::optional<std::string> invalid_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return fmt::format(
            "El tamaño del vídeo no es válido ({}×{}): el ancho y el alto deben estar entre 1 y {} píxeles.", width,
            height, kMaxSide);
    }
    return std::nullopt;
}

// Expects `rgb` to hold f.h rows of f.w pixels, three bytes each and without padding, and the
// bands to come from the same strip height. It does not check the span's size.
HudSample measure_frame(std::span<const std::uint8_t> rgb, const Strip& f, const std::array<Band, kPortraits>& b) {
    HudSample m;
    const std::size_t row_bytes = std::size_t{f.w} * 3;
    for (std::size_t k = 0; k < kPortraits; ++k) {
        // In a very low strip a band can round to no rows; its shares then stay as they are
        // instead of being divided by zero.
        if (b[k].r1 <= b[k].r0) continue;
        std::uint64_t bright_pixels = 0, red_pixels = 0;
        for (std::uint32_t r = b[k].r0; r < b[k].r1; ++r) {
            const std::uint8_t* p = rgb.data() + std::size_t{r} * row_bytes;
            for (std::uint32_t c = 0; c < f.w; ++c, p += 3) {
                const unsigned R = p[0], G = p[1], B = p[2];
                if (R >= 191 && G >= 191 && B >= 191) ++bright_pixels;
                // Red must exceed one and a half times both other channels, in whole numbers:
                // (150, 90, 90) counts because 135 < 150, while (150, 100, 90) does not.
                if (R >= 91 && G + G / 2 < R && B + B / 2 < R) ++red_pixels;
            }
        }
        const std::uint64_t area = std::uint64_t{b[k].r1 - b[k].r0} * f.w;
        m.bright[k] = static_cast<float>(bright_pixels) / static_cast<float>(area);
        m.red[k] = static_cast<float>(red_pixels) / static_cast<float>(area);
    }
    return m;
}

// Dates the samples evenly, as an estimate. Four samples from 0 to 10000 get a step of 3333, so
// the last falls at 9999. `to_ms` must not lie before `from_ms`, or the unsigned difference wraps.
void spread_times(std::vector<HudSample>& samples, std::uint64_t from_ms, std::uint64_t to_ms) {
    const std::size_t n = samples.size();
    if (n == 0) return;
    if (n == 1) {
        samples[0].time_ms = from_ms;
        return;
    }
    const std::uint64_t step = (to_ms - from_ms) / (n - 1);
    for (std::size_t i = 0; i < n; ++i) samples[i].time_ms = from_ms + i * step;
}

std::string_view state_name(PortraitState e) {
    switch (e) {
        case PortraitState::readable: return "legible";
        case PortraitState::still: return "quieto";
        case PortraitState::covered: return "tapado";
    }
    return "quieto";
}

// Each value becomes the median of itself and up to two neighbours on either side. A spike of one
// sample disappears (0, 0, 1, 0, 0 gives all zeros), while a lasting step survives. Near the ends
// the window shrinks, and an even count takes the upper middle value.
std::vector<float> moving_median(std::span<const float> values) {
    const std::size_t n = values.size();
    std::vector<float> out(n);
    std::array<float, 5> window{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i >= 2 ? i - 2 : 0;
        const std::size_t b = std::min(n, i + 3);
        const std::size_t len = std::min(b - a, window.size());
        // An insertion sort of at most five values: std::sort on a part of
        // a small array makes g++ -O3 warn of bounds it never reaches.
        for (std::size_t k = 0; k < len; ++k) {
            const float v = values[a + k];
            std::size_t j = k;
            for (; j > 0 && window[j - 1] > v; --j) window[j] = window[j - 1];
            window[j] = v;
        }
        out[i] = window[len / 2];
    }
    return out;
}

// Entry i is the change from sample i - 1 to i, the larger of the bright and red differences after
// smoothing. The first entry is 0, having nothing before it.
std::vector<float> portrait_changes(const std::vector<HudSample>& samples, std::size_t portrait) {
    std::vector<float> bright, red;
    bright.reserve(samples.size());
    red.reserve(samples.size());
    for (const auto& m : samples) {
        bright.push_back(m.bright[portrait]);
        red.push_back(m.red[portrait]);
    }
    const auto sb = moving_median(bright);
    const auto sr = moving_median(red);
    std::vector<float> out(samples.size(), 0.0f);
    for (std::size_t i = 1; i < out.size(); ++i) {
        out[i] = std::max(std::abs(sb[i] - sb[i - 1]), std::abs(sr[i] - sr[i - 1]));
    }
    return out;
}

std::array<PortraitState, kPortraits> portrait_states(const std::vector<HudSample>& samples) {
    std::array<PortraitState, kPortraits> out;
    out.fill(PortraitState::still);
    if (samples.empty()) return out;
    const float n = static_cast<float>(samples.size());
    for (std::size_t k = 0; k < kPortraits; ++k) {
        const auto c = portrait_changes(samples, k);
        const auto j = std::count_if(c.begin(), c.end(), [](float v) { return v > kVisibleChange; });
        if (j == 0) continue;
        // A portrait that changes in too many samples is taken as having something moving over it.
        // With 20 samples, 8 visible changes leave it readable and 10 make it covered.
        out[k] = static_cast<float>(j) / n > kCoveredAbove ? PortraitState::covered : PortraitState::readable;
    }
    return out;
}

HudReading read_verdict(const std::vector<HudSample>& samples, std::uint64_t to_ms) {
    const auto states = portrait_states(samples);
    HudReading l;
    std::size_t readable_count = 0, covered_count = 0, still_count = 0;
    for (auto e : states) {
        l.lanes.emplace_back(state_name(e));
        readable_count += e == PortraitState::readable;
        covered_count += e == PortraitState::covered;
        still_count += e == PortraitState::still;
    }
    // An event needs two different portraits, so with fewer readable ones only the states and a
    // notice are returned. A covered portrait is named as the reason before still ones are
    // considered.
    if (readable_count < 2) {
        if (covered_count > 0) {
            l.notice = fmt::format(
                "{} de los {} retratos tienen algo encima moviéndose —la cámara, una alerta— así que no se pueden "
                "leer. Mover ese elemento fuera de la esquina inferior izquierda arregla la detección.",
                covered_count, kPortraits);
        } else if (still_count == kPortraits) {
            l.notice = "Los cuatro retratos están quietos: o algo fijo los tapa, o en este tramo no hay partida.";
        } else {
            l.notice = "No hay bastantes retratos legibles para fiarse.";
        }
        return l;
    }
    l.readable = true;

    struct Change {
        std::uint64_t t;
        std::size_t portrait;
    };
    std::vector<Change> changes;
    for (std::size_t k = 0; k < kPortraits; ++k) {
        if (states[k] != PortraitState::readable) continue;
        const auto c = portrait_changes(samples, k);
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (c[i] > kClearChange) changes.push_back({samples[i].time_ms, k});
        }
    }
    // The changes were gathered portrait by portrait, and the sweep below needs them in time
    // order.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.t < b.t; });

    std::size_t i = 0;
    while (i < changes.size()) {
        // The window is measured from its first change, not from the latest one. Clear changes at
        // 20000 and 50000 in two portraits make one event from 8000 to 56000, if to_ms allows.
        const std::uint64_t t0 = changes[i].t;
        std::size_t j = i;
        std::array<bool, kPortraits> seen{};
        while (j < changes.size() && changes[j].t <= t0 + kWindowMs) seen[changes[j++].portrait] = true;
        const auto distinct = static_cast<std::uint64_t>(std::count(seen.begin(), seen.end(), true));
        if (distinct >= 2) {
            l.events.push_back(
                {t0 >= kBeforeMs ? t0 - kBeforeMs : 0, std::min(changes[j - 1].t + kAfterMs, to_ms), distinct});
            // Skips every change in the event, so none counts towards two. Without an event only
            // the first change is dropped, since the next may still open a window that reaches a
            // second portrait.
            i = j;
        } else {
            ++i;
        }
    }
    // Events with more portraits come first; the stable sort leaves equal ones in time order.
    std::stable_sort(l.events.begin(), l.events.end(),
                     [](const HudEvent& a, const HudEvent& b) { return a.lanes > b.lanes; });
    return l;
}

// The padding to three digits matters: 75040 must become "75.040", because "75.40" would be a
// different time.
std::string ffmpeg_seconds(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

// The options before -i act on the input: only keyframes are decoded, between the two times.
// passthrough stops FFmpeg from repeating or dropping frames to hold a rate, so standard output
// carries f.w * f.h * 3 bytes for each decoded frame.
std::vector<std::string> ffmpeg_args(const std::string& path, std::uint64_t from_ms, std::uint64_t to_ms,
                                     const Strip& f) {
    return {"-v",
            "error",
            "-skip_frame",
            "nokey",
            "-ss",
            ffmpeg_seconds(from_ms),
            "-to",
            ffmpeg_seconds(to_ms),
            "-i",
            path,
            "-vf",
            fmt::format("crop={}:{}:{}:{},format=rgb24", f.w, f.h, f.x, f.y),
            "-fps_mode",
            "passthrough",
            "-f",
            "rawvideo",
            "-"};
}

}  // namespace cvt::hud

#pragma once
// Reading the survivors' portrait column at the lower left of a Dead by
// Daylight broadcast: where to crop, how to measure each portrait band, and
// how the frame-to-frame changes become verdicts and moments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::hud {

inline constexpr std::size_t kPortraits = 4;

// Frame sizes beyond this are no real video; the strip of a larger one could
// not be held in memory safely.
inline constexpr std::uint32_t kMaxSide = 16384;

// The thin strip over the portraits, in frame pixels.
struct Strip {
    std::uint32_t x = 0, y = 0, w = 1, h = 1;
    bool operator==(const Strip&) const = default;
    std::size_t bytes_per_frame() const { return std::size_t{w} * h * 3; }
};
Strip strip(std::uint32_t width, std::uint32_t height);

// Rows [r0, r1) of the strip that one portrait covers.
struct Band {
    std::uint32_t r0 = 0, r1 = 0;
    bool operator==(const Band&) const = default;
};
std::array<Band, kPortraits> bands(std::uint32_t strip_height);

// The "ancho"/"alto" check of the command: none when usable.
std::optional<std::string> invalid_size(std::uint32_t width, std::uint32_t height);

struct HudSample {
    std::array<float, kPortraits> bright{};  // share of bright pixels per band
    std::array<float, kPortraits> red{};     // share of red pixels per band
    std::uint64_t time_ms = 0;
};

// One RGB24 frame of the strip (w * h * 3 bytes, rows top to bottom).
HudSample measure_frame(std::span<const std::uint8_t> rgb, const Strip& f, const std::array<Band, kPortraits>& b);

// The decoder's timestamps of key frames are not trusted: the samples are
// spread evenly over the requested range instead.
void spread_times(std::vector<HudSample>& samples, std::uint64_t from_ms, std::uint64_t to_ms);

enum class PortraitState { readable, still, covered };
std::string_view state_name(PortraitState e);

std::vector<float> moving_median(std::span<const float> values);
std::vector<float> portrait_changes(const std::vector<HudSample>& samples, std::size_t portrait);
std::array<PortraitState, kPortraits> portrait_states(const std::vector<HudSample>& samples);

struct HudEvent {
    std::uint64_t from_ms = 0;
    std::uint64_t to_ms = 0;
    std::uint64_t lanes = 0;
    bool operator==(const HudEvent&) const = default;
};

struct HudReading {
    std::vector<std::string> lanes;
    bool readable = false;
    std::string notice;
    std::vector<HudEvent> events;
};

// The whole verdict from samples whose times are already set.
HudReading read_verdict(const std::vector<HudSample>& samples, std::uint64_t to_ms);

// Milliseconds as FFmpeg seconds with three decimals: 1500 gives "1.500".
std::string ffmpeg_seconds(std::uint64_t ms);

// FFmpeg's arguments (without the program): key frames of the range only,
// cropped to the strip, raw RGB24 on standard output.
std::vector<std::string> ffmpeg_args(const std::string& path, std::uint64_t from_ms, std::uint64_t to_ms,
                                     const Strip& f);

}  // namespace cvt::hud

namespace cvt::json {

template <>
struct Record<hud::HudEvent> {
    static constexpr std::string_view name = "SucesoHud";
    static const auto& fields() {
        using R = hud::HudEvent;
        static const auto f =
            std::make_tuple(field("desde_ms", &R::from_ms), field("hasta_ms", &R::to_ms), field("carriles", &R::lanes));
        return f;
    }
};

template <>
struct Record<hud::HudReading> {
    static constexpr std::string_view name = "LecturaHud";
    static const auto& fields() {
        using R = hud::HudReading;
        static const auto f = std::make_tuple(field("carriles", &R::lanes), field("se_puede_leer", &R::readable),
                                              field("aviso", &R::notice), field("sucesos", &R::events));
        return f;
    }
};

}  // namespace cvt::json

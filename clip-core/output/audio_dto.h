#pragma once
// The audio choices of an export as the front end sends them and the
// project document keeps them: each audio stream of the source with its
// mute and gain, and the background music.

#include <cstdint>
#include <string>

#include "json/read.h"

namespace cvt::output {

// One audio stream of the source and how it enters the mix. `index` is the
// stream's position among the source's audio streams, counted from 0.
struct AudioTrackDto {
    std::uint32_t index = 0;
    std::string label;
    bool muted = false;
    float gain_db = 0.0f;
    bool operator==(const AudioTrackDto&) const = default;
};

// The background music of a project export; `duck` lowers it under the voice.
struct MusicDto {
    std::string path;
    float gain_db = 0.0f;
    bool duck = false;
    bool operator==(const MusicDto&) const = default;
};

}  // namespace cvt::output

namespace cvt::json {

template <>
struct Record<output::AudioTrackDto> {
    static constexpr std::string_view name = "AudioTrackDto";
    static const auto& fields() {
        using R = output::AudioTrackDto;
        static const auto f = std::make_tuple(field("index", &R::index), field("label", &R::label),
                                              field("muted", &R::muted), field("gain_db", &R::gain_db));
        return f;
    }
};

template <>
struct Record<output::MusicDto> {
    static constexpr std::string_view name = "MusicDto";
    static const auto& fields() {
        using R = output::MusicDto;
        static const auto f =
            std::make_tuple(field("path", &R::path), field("gain_db", &R::gain_db), field("duck", &R::duck, dflt));
        return f;
    }
};

}  // namespace cvt::json

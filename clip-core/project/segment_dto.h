/*
 * Plain start and end pairs that compare by value, each with a json Record specialisation that
 * ties a key to a member pointer.
 */
#pragma once
// Ranges of the source video in milliseconds, [start_ms, end_ms): kept
// segments, muted ranges and silences.

#include <cstdint>

#include "json/read.h"

namespace cvt::project {

// Nothing here enforces end_ms >= start_ms, so code that subtracts has to test the order first, as
// validate_segments and midpoint do.
struct SegmentDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const SegmentDto&) const = default;
};

struct SilenceDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const SilenceDto&) const = default;
};

}  // namespace cvt::project

namespace cvt::json {

template <>
struct Record<project::SegmentDto> {
    static constexpr std::string_view name = "SegmentDto";
    static const auto& fields() {
        using R = project::SegmentDto;
        // A function-local static, so the reference handed out stays valid after the call.
        static const auto f = std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
        return f;
    }
};

template <>
struct Record<project::SilenceDto> {
    static constexpr std::string_view name = "SilenceDto";
    static const auto& fields() {
        using R = project::SilenceDto;
        static const auto f = std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
        return f;
    }
};

}  // namespace cvt::json

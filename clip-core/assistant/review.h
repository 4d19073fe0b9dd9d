#pragma once
// The transcript as numbered words, and the checks on what a model hands
// back: word ranges, titles and word corrections. Word numbers are 0-based
// positions in the live words the panel sends; every message prints the
// position plus 1, as the user counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.h"

namespace cvt::assistant {

struct WordContextDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
};

struct GapDto {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

struct StretchDto {
    std::uint64_t desde = 0;
    std::uint64_t hasta = 0;  // included
    bool operator==(const StretchDto&) const = default;
};

struct LabelDto {
    std::uint64_t en = 0;
    std::string texto;
};

struct CorrectionDto {
    std::uint64_t indice = 0;
    std::string texto;
};

struct AssistantBrief {
    std::string guion;
    std::string huecos;
    std::uint64_t palabras = 0;
    bool habla = false;
    bool operator==(const AssistantBrief&) const = default;
};

struct AppliedCorrections {
    std::vector<std::string> palabras;
    std::uint64_t cambiadas = 0;
    bool operator==(const AppliedCorrections&) const = default;
};

// Whole seconds and the tenths digit, never rounded up: 999 -> "0.9".
std::string brief_seconds(std::uint64_t ms);

// The numbered script, the gaps longest first, and whether the clip has
// speech at all (judged on every word, not only the first `word_limit`).
AssistantBrief build_brief(const std::vector<WordContextDto>& words, const std::vector<GapDto>& all_gaps,
                           std::uint64_t word_limit);

// Validated ranges sorted by start, overlapping or touching ones merged.
tl::expected<std::vector<StretchDto>, std::string> check_ranges(std::vector<StretchDto> ranges,
                                                                std::uint64_t total_words);

tl::expected<void, std::string> check_captions(const std::vector<LabelDto>& labels, std::uint64_t total_words);

// All corrections are checked before any word changes.
tl::expected<AppliedCorrections, std::string> apply_corrections(std::vector<std::string> words,
                                                                const std::vector<CorrectionDto>& corrections);

}  // namespace cvt::assistant

namespace cvt::json {

template <>
struct Record<assistant::WordContextDto> {
    static constexpr std::string_view name = "PalabraCtxDto";
    static const auto& fields() {
        using R = assistant::WordContextDto;
        static const auto f =
            std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms), field("text", &R::text));
        return f;
    }
};

template <>
struct Record<assistant::GapDto> {
    static constexpr std::string_view name = "HuecoDto";
    static const auto& fields() {
        using R = assistant::GapDto;
        static const auto f = std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
        return f;
    }
};

template <>
struct Record<assistant::StretchDto> {
    static constexpr std::string_view name = "TramoDto";
    static const auto& fields() {
        using R = assistant::StretchDto;
        static const auto f = std::make_tuple(field("desde", &R::desde), field("hasta", &R::hasta));
        return f;
    }
};

template <>
struct Record<assistant::LabelDto> {
    static constexpr std::string_view name = "RotuloDto";
    static const auto& fields() {
        using R = assistant::LabelDto;
        static const auto f = std::make_tuple(field("en", &R::en), field("texto", &R::texto));
        return f;
    }
};

template <>
struct Record<assistant::CorrectionDto> {
    static constexpr std::string_view name = "CorreccionDto";
    static const auto& fields() {
        using R = assistant::CorrectionDto;
        static const auto f = std::make_tuple(field("indice", &R::indice), field("texto", &R::texto));
        return f;
    }
};

template <>
struct Record<assistant::AssistantBrief> {
    static constexpr std::string_view name = "AssistantBrief";
    static const auto& fields() {
        using R = assistant::AssistantBrief;
        static const auto f = std::make_tuple(field("guion", &R::guion), field("huecos", &R::huecos),
                                              field("palabras", &R::palabras), field("habla", &R::habla));
        return f;
    }
};

template <>
struct Record<assistant::AppliedCorrections> {
    static constexpr std::string_view name = "AppliedCorrections";
    static const auto& fields() {
        using R = assistant::AppliedCorrections;
        static const auto f = std::make_tuple(field("palabras", &R::palabras), field("cambiadas", &R::cambiadas));
        return f;
    }
};

}  // namespace cvt::json

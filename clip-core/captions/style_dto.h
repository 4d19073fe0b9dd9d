#pragma once
// The caption choices as the front end sends them, the export requests carry
// them and the project document keeps them: the look of the captions and
// their rhythm, as the user set it (clamping happens where cues are built).

#include <cstdint>
#include <string>
#include <string_view>

#include "json/read.h"

namespace cvt::captions {

// The face of captions that name none: one every install of the system has,
// so the page's preview and the burned captions draw the same letters
// instead of each falling back to a face of its own.
#ifdef _WIN32
inline constexpr std::string_view kDefaultCaptionFont = "Segoe UI";
#else
inline constexpr std::string_view kDefaultCaptionFont = "DejaVu Sans";
#endif

// Every key may be left out; an empty object is the default style. Colours
// are 24-bit RGB, sizes in pixels of the 1080x1920 caption picture.
struct CaptionStyleDto {
    std::string font_name{kDefaultCaptionFont};
    std::uint32_t font_size = 96;
    std::uint32_t color_rgb = 0xFFFFFF;
    std::uint32_t highlight_rgb = 0xD94F6A;
    std::uint32_t outline_rgb = 0x000000;
    std::uint32_t outline_width = 6;
    bool bold = true;
    std::uint32_t margin_bottom = 420;
    bool uppercase = true;
    bool operator==(const CaptionStyleDto&) const = default;
};

// How words are grouped into cues; all five keys are required.
struct CaptionGroupingDto {
    std::uint64_t max_words = 0;
    std::uint64_t max_chars = 0;
    std::uint64_t gap_break_ms = 0;
    std::uint64_t max_duration_ms = 0;
    std::uint64_t min_duration_ms = 0;
    bool operator==(const CaptionGroupingDto&) const = default;
};

}  // namespace cvt::captions

namespace cvt::json {

template <>
struct Record<captions::CaptionStyleDto> {
    static constexpr std::string_view name = "CaptionStyleDto";
    static const auto& fields() {
        using R = captions::CaptionStyleDto;
        static const auto f = std::make_tuple(
            field("font_name", &R::font_name, [] { return std::string(captions::kDefaultCaptionFont); }),
            field("font_size", &R::font_size, [] { return 96u; }),
            field("color_rgb", &R::color_rgb, [] { return 0xFFFFFFu; }),
            field("highlight_rgb", &R::highlight_rgb, [] { return 0xD94F6Au; }),
            field("outline_rgb", &R::outline_rgb, [] { return 0x000000u; }),
            field("outline_width", &R::outline_width, [] { return 6u; }), field("bold", &R::bold, [] { return true; }),
            field("margin_bottom", &R::margin_bottom, [] { return 420u; }),
            field("uppercase", &R::uppercase, [] { return true; }));
        return f;
    }
};

template <>
struct Record<captions::CaptionGroupingDto> {
    static constexpr std::string_view name = "CaptionGroupingDto";
    static const auto& fields() {
        using R = captions::CaptionGroupingDto;
        static const auto f =
            std::make_tuple(field("max_words", &R::max_words), field("max_chars", &R::max_chars),
                            field("gap_break_ms", &R::gap_break_ms), field("max_duration_ms", &R::max_duration_ms),
                            field("min_duration_ms", &R::min_duration_ms));
        return f;
    }
};

}  // namespace cvt::json

#pragma once
// Built-in layouts of the vertical canvas for live-stream material: where the
// streamer's camera and the gameplay go.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "project/model.h"

namespace cvt::project {

enum class LayerKind { Gameplay, Camera };

struct TemplateLayer {
    LayerKind kind = LayerKind::Gameplay;
    std::uint32_t camera = 0;  // camara only: which detected webcam rectangle, 0 for the first
    // Fractions of the 1080 x 1920 canvas.
    float x = 0.0f;
    float y = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
};

struct Template {
    std::string_view id;
    std::string_view name;
    std::string_view summary;
    std::vector<TemplateLayer> layers;

    // 1 + the highest camera index among the camara layers; 0 without one.
    std::uint32_t webcams_needed() const;
};

inline constexpr std::uint32_t TEMPLATE_CANVAS_WIDTH = 1080;
inline constexpr std::uint32_t TEMPLATE_CANVAS_HEIGHT = 1920;

// The six templates, in list order.
const std::vector<Template>& templates();
// Byte-exact id, or none.
const Template* template_by_id(std::string_view id);

struct TemplateError {
    enum class Kind {
        EmptyClip,     // a length of 0
        TooManySlots,  // more layers than a project has tracks
        EmptySource,   // a source width or height of 0
    };
    Kind kind = Kind::EmptyClip;
    std::uint64_t slots = 0;
    std::uint64_t max = 0;

    // The structural form: "EmptyClip", "TooManySlots { slots: 6, max: 5 }", "EmptySource".
    std::string debug_text() const;
    // The sentence apply_template answers.
    std::string message() const;
};

// One visible track per layer, gameplay layers first (cameras are drawn over
// them), each holding one video item of the main source over [0, duration_ms).
// Cameras without a rectangle of their own take a default box in a top corner.
tl::expected<std::vector<Track>, TemplateError> tracks_from_template(std::span<const TemplateLayer> layers,
                                                                     std::uint32_t source_width,
                                                                     std::uint32_t source_height,
                                                                     std::uint64_t duration_ms,
                                                                     const std::vector<Rect>& webcams);
tl::expected<std::vector<Track>, TemplateError> tracks_from_template(const Template& t, std::uint32_t source_width,
                                                                     std::uint32_t source_height,
                                                                     std::uint64_t duration_ms,
                                                                     const std::vector<Rect>& webcams);

// The body of apply_template: the new project, or the sentence to answer.
tl::expected<ProjectDto, std::string> apply_template(std::string_view id, std::uint32_t source_width,
                                                     std::uint32_t source_height, std::uint64_t duration_ms,
                                                     const std::vector<Rect>& webcams);

}  // namespace cvt::project

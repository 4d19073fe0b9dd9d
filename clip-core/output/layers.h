#pragma once
// The layers of a single-clip export: each shows a rectangle of the source
// frame in a rectangle of the canvas, drawn in ascending z.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"
#include "project/dto.h"
#include "project/model.h"

namespace cvt::output {

struct LayerDto {
    std::string id;
    std::string name;
    project::RectDto source;
    project::RectDto dest;
    std::uint32_t z = 0;
    bool visible = true;
};

struct Layer {
    std::string id;
    std::string name;
    project::Rect source;  // source-video pixels
    project::Rect dest;    // canvas pixels
    std::uint32_t z = 0;
    bool visible = true;

    static Layer from_dto(LayerDto d);
};

struct LayoutError {
    enum class Kind { Empty, DegenerateLayer, SourceOutOfBounds, DestOutOfBounds, DuplicateId };
    Kind kind = Kind::Empty;
    std::string id;
    bool operator==(const LayoutError&) const = default;
    // "Empty", or e.g. `DuplicateId { id: "cam" }` with the id in its escaped, quoted form.
    std::string text() const;
};

// A text in double quotes with the escapes of a debug print: \" \\ \t \n \r \0
// and \u{hex} for other characters that cannot be printed.
std::string debug_quoted(const std::string& s);

// The visible layers in drawing order (stable on z).
std::vector<std::reference_wrapper<const Layer>> visible_layers_by_z(const std::vector<Layer>& layers);

// Nothing, or the first fault: layers in list order, and within a layer the
// duplicate id, then (visible layers only) zero sizes, source bounds, canvas bounds.
std::optional<LayoutError> validate_layers(const std::vector<Layer>& layers, std::uint32_t source_width,
                                           std::uint32_t source_height, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height);

}  // namespace cvt::output

namespace cvt::json {
template <>
struct Record<output::LayerDto> {
    static constexpr std::string_view name = "LayerDto";
    static const auto& fields() {
        using R = output::LayerDto;
        static const auto f =
            std::make_tuple(field("id", &R::id), field("name", &R::name), field("source", &R::source),
                            field("dest", &R::dest), field("z", &R::z), field("visible", &R::visible));
        return f;
    }
};
}  // namespace cvt::json

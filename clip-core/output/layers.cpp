/*
 * Converts layers from their DTO form, checks them against the source and the canvas, and lists
 * the visible ones by ascending z. validate_layers reports the first problem it meets in list
 * order and uses the same visible list to detect that nothing would show. LayoutError::text puts
 * that problem into words, with the layer's id quoted and escaped by debug_quoted.
 */
#include "output/layers.h"

#include <algorithm>
#include <cstdio>
#include "text/utf8.h"

namespace cvt::output {

Layer Layer::from_dto(LayerDto d) {
    return Layer{
        std::move(d.id), std::move(d.name), project::Rect::from_dto(d.source), project::Rect::from_dto(d.dest), d.z,
        d.visible};
}

namespace {

using text::next_char;

// False for the control ranges below 0x20, at 0x7F and from 0x80 to 0x9F; other characters are
// kept as they are.
bool printable(char32_t c) { return !(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)); }

}  // namespace

std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        // next_char moves i past the character, so from and i bound its original bytes, which are
        // copied without being encoded again.
        std::size_t from = i;
        char32_t c = next_char(s, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0: out += "\\0"; break;
            default:
                if (printable(c)) {
                    out.append(s, from, i - from);
                } else {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                }
        }
    }
    out += '"';
    return out;
}

std::string LayoutError::text() const {
    const char* name = "Empty";
    switch (kind) {
        // Returns at once because this error belongs to no layer and has no id to print.
        case Kind::Empty: return "Empty";
        case Kind::DegenerateLayer: name = "DegenerateLayer"; break;
        case Kind::SourceOutOfBounds: name = "SourceOutOfBounds"; break;
        case Kind::DestOutOfBounds: name = "DestOutOfBounds"; break;
        case Kind::DuplicateId: name = "DuplicateId"; break;
    }
    return std::string(name) + " { id: " + debug_quoted(id) + " }";
}

// The result refers to elements of the given vector, so it must not outlive that vector or a
// change that moves its elements. Layers of equal z keep their list order.
std::vector<std::reference_wrapper<const Layer>> visible_layers_by_z(const std::vector<Layer>& layers) {
    std::vector<std::reference_wrapper<const Layer>> out;
    for (const auto& l : layers)
        if (l.visible) out.emplace_back(l);
    std::stable_sort(out.begin(), out.end(), [](const Layer& a, const Layer& b) { return a.z < b.z; });
    return out;
}

namespace {
bool inside(const project::Rect& r, std::uint32_t w, std::uint32_t h) {
    // The sum is taken in 128 bits so that a large x plus width cannot wrap back inside. On a
    // width of 1920, x 1900 with width 20 fits and with 21 does not.
    return r.x >= 0 && r.y >= 0 && static_cast<__int128>(r.x) + r.width <= w &&
           static_cast<__int128>(r.y) + r.height <= h;
}
}  // namespace

std::optional<LayoutError> validate_layers(const std::vector<Layer>& layers, std::uint32_t source_width,
                                           std::uint32_t source_height, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height) {
    using K = LayoutError::Kind;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        // Runs before the visibility test, so a hidden layer's id must be unique too, although its
        // rectangles go unchecked.
        for (std::size_t j = 0; j < i; ++j)
            if (layers[j].id == l.id) return LayoutError{K::DuplicateId, l.id};
        if (!l.visible) continue;
        // Needed apart from the bounds test, which a rectangle of zero size can pass.
        if (l.source.width == 0 || l.source.height == 0 || l.dest.width == 0 || l.dest.height == 0)
            return LayoutError{K::DegenerateLayer, l.id};
        if (!inside(l.source, source_width, source_height)) return LayoutError{K::SourceOutOfBounds, l.id};
        if (!inside(l.dest, canvas_width, canvas_height)) return LayoutError{K::DestOutOfBounds, l.id};
    }
    if (visible_layers_by_z(layers).empty()) return LayoutError{K::Empty, {}};
    return std::nullopt;
}

}  // namespace cvt::output

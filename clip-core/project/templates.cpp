/*
 * Turns a layout of canvas fractions into a project with one track per layer. apply_template looks
 * up the id, tracks_from_template checks the input, orders the layers and builds the items, and
 * dest_of computes each place on the canvas. The source rectangle comes from the frame size or a
 * given webcam rectangle, the destination from the layer alone. Failures travel as a TemplateError
 * until apply_template turns them into a sentence.
 */
#include "project/templates.h"

#include <algorithm>

#include <fmt/format.h>

#include "project/geometry.h"

namespace cvt::project {

namespace {

constexpr const char* kEmptyClipText = "El clip no tiene duración: carga uno antes de aplicar una plantilla.";
// The placeholders are filled in order: slots, then max.
constexpr std::string_view kTooManySlotsText = "La plantilla pide {} piezas y solo hay {} pistas.";
constexpr const char* kEmptySourceText = "El clip no tiene tamaño: carga uno antes de aplicar una plantilla.";
constexpr std::string_view kNoSuchTemplateText = "No existe la plantilla «{}»";

}  // namespace

// Counts by index, not by layer: a single layer with camera 1 would still need 2. The costream
// template uses cameras 0 and 1 and gives 2.
std::uint32_t Template::webcams_needed() const {
    std::uint32_t n = 0;
    for (const auto& l : layers)
        if (l.kind == LayerKind::Camera) n = std::max(n, l.camera + 1);
    return n;
}

const std::vector<Template>& templates() {
    using K = LayerKind;
    // Layer values are kind, camera, x, y, width and height. The order of layers does not decide
    // what covers what, because tracks_from_template moves gameplay first; it does show up in the
    // item ids.
    static const std::vector<Template> list{
        {"camara-arriba",
         "Cámara arriba, gameplay abajo",
         "Las dos cosas sin taparse: la cara arriba y el juego debajo.",
         {{K::Camera, 0, 0.0f, 0.0f, 1.0f, 0.34f}, {K::Gameplay, 0, 0.0f, 0.34f, 1.0f, 0.66f}}},
        {"gameplay-camara",
         "Gameplay con cámara encima",
         "El juego llenando el lienzo y la cámara flotando sobre él.",
         {{K::Gameplay, 0, 0.0f, 0.0f, 1.0f, 1.0f}, {K::Camera, 0, 0.06f, 0.10f, 0.42f, 0.18f}}},
        {"camara-esquina",
         "Cámara en la esquina",
         "El juego a pantalla completa y la cara en un recuadro pequeño.",
         {{K::Gameplay, 0, 0.0f, 0.0f, 1.0f, 1.0f}, {K::Camera, 0, 0.60f, 0.10f, 0.34f, 0.15f}}},
        {"gameplay-solo",
         "Solo gameplay",
         "Una franja vertical del juego, sin cámara.",
         {{K::Gameplay, 0, 0.0f, 0.0f, 1.0f, 1.0f}}},
        {"camara-sola",
         "Solo cámara",
         "La webcam llenando el lienzo, para reacciones.",
         {{K::Camera, 0, 0.0f, 0.0f, 1.0f, 1.0f}}},
        {"costream",
         "Co-stream: dos cámaras",
         "Dos caras apiladas arriba y el gameplay debajo.",
         {{K::Camera, 0, 0.0f, 0.0f, 1.0f, 0.22f},
          {K::Camera, 1, 0.0f, 0.22f, 1.0f, 0.22f},
          {K::Gameplay, 0, 0.0f, 0.44f, 1.0f, 0.56f}}},
    };
    return list;
}

const Template* template_by_id(std::string_view id) {
    for (const auto& t : templates())
        if (t.id == id) return &t;
    return nullptr;
}

std::string TemplateError::debug_text() const {
    switch (kind) {
        case Kind::EmptyClip: return "EmptyClip";
        case Kind::TooManySlots:
            return "TooManySlots { slots: " + std::to_string(slots) + ", max: " + std::to_string(max) + " }";
        case Kind::EmptySource: return "EmptySource";
    }
    // Reached just when kind holds a value outside the enum.
    return {};
}

std::string TemplateError::message() const {
    switch (kind) {
        case Kind::EmptyClip: return kEmptyClipText;
        case Kind::TooManySlots: return fmt::format(kTooManySlotsText, slots, max);
        case Kind::EmptySource: return kEmptySourceText;
    }
    return {};
}

namespace {

// round(v * 9 / 16), formed as (v * 9.0) * 0.0625 in 32-bit float.
std::uint64_t nine_sixteenths(std::uint32_t v) { return round_u64((static_cast<float>(v) * 9.0f) * 0.0625f); }

// Position and size are rounded separately. In "camara-arriba" the camera's 0.34 of 1920 gives a
// height of 653, and the gameplay starts at 653 with height 1267, so the two fill the canvas
// exactly. Clamping each fraction does not stop x + width from passing the edge, hence the final
// clamped_into.
Rect dest_of(const TemplateLayer& l) {
    auto frac = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
    const float cw = static_cast<float>(TEMPLATE_CANVAS_WIDTH);
    const float ch = static_cast<float>(TEMPLATE_CANVAS_HEIGHT);
    Rect r;
    r.x = round_i64(frac(l.x) * cw);
    r.y = round_i64(frac(l.y) * ch);
    r.width = std::max<std::uint32_t>(sat_u32(round_u64(frac(l.width) * cw)), 1);
    r.height = std::max<std::uint32_t>(sat_u32(round_u64(frac(l.height) * ch)), 1);
    return r.clamped_into(TEMPLATE_CANVAS_WIDTH, TEMPLATE_CANVAS_HEIGHT);
}

}  // namespace

tl::expected<std::vector<Track>, TemplateError> tracks_from_template(std::span<const TemplateLayer> layers,
                                                                     std::uint32_t w, std::uint32_t h,
                                                                     std::uint64_t duration_ms,
                                                                     const std::vector<Rect>& webcams) {
    using EK = TemplateError::Kind;
    // The order of the checks decides the answer when several apply: an empty clip first, then too
    // many layers, then a frame without size.
    if (duration_ms == 0) return tl::unexpected(TemplateError{EK::EmptyClip, 0, 0});
    if (layers.size() > MAX_TRACKS) return tl::unexpected(TemplateError{EK::TooManySlots, layers.size(), MAX_TRACKS});
    // A frame without size has no middle to take the slice from (and its
    // arithmetic would wrap).
    if (w == 0 || h == 0) return tl::unexpected(TemplateError{EK::EmptySource, 0, 0});

    // Holds layer indices, gameplay first and cameras after, each group in template order. For
    // "camara-arriba" it is 1, 0.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].kind != LayerKind::Camera) order.push_back(i);
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].kind == LayerKind::Camera) order.push_back(i);

    // A full-height 9:16 slice from the middle of the frame, no wider than the frame but at least
    // 2. For 2560 x 1440 it is 810 wide and starts at x 875.
    const std::uint32_t gw = std::max<std::uint32_t>(std::min<std::uint64_t>(nine_sixteenths(h), w), 2);
    // A one-pixel-wide frame gets a slice wider than itself: it starts at 0.
    const std::uint32_t gx = w > gw ? (w - gw) / 2 : 0;
    // Default camera box: a quarter of the width in 16:9 shape, with a margin of a fortieth. A
    // width of 2560 gives 640 x 360 and a margin of 64.
    const std::uint32_t quarter = w / 4;
    const std::uint32_t wc = std::max<std::uint32_t>(quarter, 2);
    const std::uint32_t hc = std::max<std::uint32_t>(sat_u32(nine_sixteenths(quarter)), 2);
    const std::uint32_t m = w / 40;

    std::vector<Track> tracks;
    tracks.reserve(order.size());
    for (std::size_t place : order) {
        const TemplateLayer& l = layers[place];
        Item item;
        Rect source;
        if (l.kind == LayerKind::Gameplay) {
            source = Rect{gx, 0, gw, h};
            // The number is the layer's index in the template, not its track, so "camara-arriba"
            // yields gameplay_1 on the first track and camara_0 on the second.
            item.id = "gameplay_" + std::to_string(place);
        } else {
            // A given rectangle is used as it is. Otherwise even cameras take the left corner and
            // odd ones the right, at x 1856 for a width of 2560, so cameras 0 and 2 would share a
            // default box.
            if (l.camera < webcams.size()) source = webcams[l.camera];
            else if (l.camera % 2 == 0) source = Rect{m, m, wc, hc};
            else source = Rect{static_cast<std::int64_t>(w) - quarter - m, m, wc, hc};
            item.id = "camara_" + std::to_string(place);
        }
        item.kind = VideoKind{std::string(MAIN_SOURCE_ID), 0};
        // Every item starts at 0 and lasts the whole clip, so the layers play together.
        item.start_ms = 0;
        item.duration_ms = duration_ms;
        item.dest = dest_of(l);
        item.source_rect = source;
        item.speed = 1.0f;
        item.fit_contain = false;
        tracks.push_back(Track{{std::move(item)}, true});
    }
    return tracks;
}

tl::expected<std::vector<Track>, TemplateError> tracks_from_template(const Template& t, std::uint32_t w,
                                                                     std::uint32_t h, std::uint64_t duration_ms,
                                                                     const std::vector<Rect>& webcams) {
    return tracks_from_template(std::span<const TemplateLayer>(t.layers), w, h, duration_ms, webcams);
}

// An unknown id is answered before the clip and frame are checked. The project built here sets its
// tracks and leaves the other fields at their defaults.
tl::expected<ProjectDto, std::string> apply_template(std::string_view id, std::uint32_t w, std::uint32_t h,
                                                     std::uint64_t duration_ms, const std::vector<Rect>& webcams) {
    const Template* t = template_by_id(id);
    if (!t) return tl::unexpected(fmt::format(kNoSuchTemplateText, id));
    auto tracks = tracks_from_template(*t, w, h, duration_ms, webcams);
    if (!tracks) return tl::unexpected(tracks.error().message());
    Project p;
    p.tracks = std::move(*tracks);
    return p.to_dto();
}

}  // namespace cvt::project

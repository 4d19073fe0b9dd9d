/*
 * Keeps the fixed table of editing operations with their Spanish descriptions and turns it into
 * JSON. The table is built on the first call of op_catalog and is constant from then on.
 * op_catalog_json hands it to the JSON writer, which finds the layout of each row in the Record
 * specializations and the word for each parameter kind through the Codec, and so through
 * param_kind_word. The specializations must stay above op_catalog_json, because its to_json call
 * needs them declared before it is instantiated.
 */
#include "project/catalog.h"

#include "json/read.h"

namespace cvt::json {

// Write only: the catalogue's kinds go out as their words.
template <>
struct Codec<project::ParamKind> {
    static void write(Writer& w, project::ParamKind k) { w.string(project::param_kind_word(k)); }
};

// Keys in sorted order, as the command answers them.
template <>
struct Record<project::OpParam> {
    static constexpr std::string_view name = "OpParam";
    static const auto& fields() {
        using R = project::OpParam;
        // The order of this tuple is the order of the keys, not that of the struct, which starts
        // with name. A new field has to go in at its alphabetical place.
        static const auto f =
            std::make_tuple(field("about", &R::about), field("kind", &R::kind), field("name", &R::name));
        return f;
    }
};

template <>
struct Record<project::OpSpec> {
    static constexpr std::string_view name = "OpSpec";
    static const auto& fields() {
        using R = project::OpSpec;
        // Each entry of params is laid out by the OpParam record above, so the keys are sorted at
        // both levels.
        static const auto f =
            std::make_tuple(field("about", &R::about), field("name", &R::name), field("params", &R::params));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::project {

std::string_view param_kind_word(ParamKind k) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (k) {
        case ParamKind::ItemId: return "item_id";
        case ParamKind::TrackIndex: return "track_index";
        case ParamKind::Millis: return "millis";
        case ParamKind::Speed: return "speed";
        case ParamKind::Rect: return "rect";
        case ParamKind::Bool: return "bool";
        case ParamKind::Item: return "item";
        case ParamKind::Orientation: return "orientation";
    }
    // Reached only by a value that is none of the enumerators; the answer is then an empty word.
    return {};
}

const std::vector<OpSpec>& op_catalog() {
    using K = ParamKind;
    // These two parameters are copied into the rows that name them, kId into seven and kCutPoint
    // into two, so a change of wording here reaches all of those rows. They must be declared
    // before the table, which copies them while it is built.
    static const OpParam kId{"id", K::ItemId, "elemento sobre el que se actúa"};
    static const OpParam kCutPoint{"at_ms", K::Millis, "punto de corte"};
    // Rows are filled by position: name, about, params, and within a parameter name, kind, about.
    // Swapping two texts would still compile. OpParam has no field for optional parameters or
    // ranges, so facts such as the omissible track of move_item or the 0.5 to 3 limit of set_speed
    // live only in the descriptions.
    static const std::vector<OpSpec> table{
        {"split",
         "Parte en dos el elemento que haya en ese punto de la pista.",
         {{"track", K::TrackIndex, "pista donde cortar"}, kCutPoint}},
        {"split_all", "Parte por el mismo punto todas las pistas que tengan algo ahí.", {kCutPoint}},
        {"remove_item", "Quita un elemento del montaje.", {kId}},
        {"remove_and_close", "Quita un elemento y junta lo que venía detrás en su pista.", {kId}},
        {"move_item",
         "Lleva un elemento a otro instante y, si se dice, a otra pista.",
         {kId,
          {"start_ms", K::Millis, "dónde empieza tras moverlo"},
          {"track", K::TrackIndex, "pista de destino; si se omite, se queda donde está"}}},
        {"add_track", "Añade una pista vacía al final.", {}},
        {"remove_track",
         "Quita una pista con todo lo que tenga dentro.",
         {{"index", K::TrackIndex, "pista que se quita"}}},
        {"move_track",
         "Cambia el orden de las pistas, que es el orden de dibujado.",
         {{"from", K::TrackIndex, "pista que se mueve"}, {"to", K::TrackIndex, "sitio al que va"}}},
        {"set_speed",
         "Cambia la velocidad de un vídeo. Se acota entre 0,5 y 3.",
         {kId, {"speed", K::Speed, "1 es normal"}}},
        {"trim_item",
         "Mueve los bordes de un elemento: dónde empieza y cuánto dura.",
         {kId, {"start_ms", K::Millis, "nuevo principio"}, {"duration_ms", K::Millis, "nueva duración"}}},
        {"set_dest", "Coloca un elemento dentro del lienzo vertical.", {kId, {"rect", K::Rect, "dónde se dibuja"}}},
        {"set_source_rect",
         "Elige qué región del origen toma un elemento.",
         {kId, {"rect", K::Rect, "región del vídeo original"}}},
        {"insert",
         "Coloca un elemento nuevo en una pista, si no se pisa con nada.",
         {{"track", K::TrackIndex, "pista donde se coloca"},
          {"item", K::Item, "elemento completo, con su identificador ya puesto"}}},
        {"refit",
         "Lleva el montaje de una forma de lienzo a otra sin perder la colocación.",
         {{"from", K::Orientation, "orientación en la que está el montaje ahora"},
          {"to", K::Orientation, "orientación a la que se lleva"}}},
        {"set_track_visible",
         "Enseña u oculta una pista entera.",
         {{"index", K::TrackIndex, "pista afectada"}, {"visible", K::Bool, "si se dibuja"}}},
    };
    return table;
}

// The text is made anew on each call and belongs to the caller.
std::string op_catalog_json() { return json::to_json(op_catalog()); }

}  // namespace cvt::project

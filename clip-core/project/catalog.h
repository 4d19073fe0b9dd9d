#pragma once
// What every editing operation does and what its fields mean, in Spanish,
// for whoever composes operation lists.

#include <string>
#include <string_view>
#include <vector>

namespace cvt::project {

enum class ParamKind { ItemId, TrackIndex, Millis, Speed, Rect, Bool, Item, Orientation };
// "item_id", "track_index", "millis", "speed", "rect", "bool", "item", "orientation".
std::string_view param_kind_word(ParamKind k);

struct OpParam {
    std::string_view name;
    ParamKind kind = ParamKind::ItemId;
    std::string_view about;
};

struct OpSpec {
    std::string_view name;
    std::string_view about;
    std::vector<OpParam> params;
};

// The fifteen rows, in catalogue order (insert, refit and set_track_visible last).
const std::vector<OpSpec>& op_catalog();

// The catalogue as the command answers it: keys of every object in sorted order.
std::string op_catalog_json();

}  // namespace cvt::project

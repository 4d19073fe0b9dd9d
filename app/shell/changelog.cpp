#include "shell/changelog.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace cvt::app::shell {

namespace {

// Moves the members named in `first` to the front, in that order; a repeated
// key keeps its repeats in their order, so the last one still wins.
void members_first(json::Value& object, std::initializer_list<std::string_view> first) {
    auto members = object.members();
    auto rank = [&](const std::string& key) {
        const auto it = std::find(first.begin(), first.end(), key);
        return static_cast<std::size_t>(it - first.begin());
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
}

}  // namespace

void order_changelog(json::Value& doc) {
    if (!doc.is_object()) return;
    members_first(doc, {"entries"});
    for (auto& [key, value] : doc.members()) {
        if (key != "entries" || !value.is_array()) continue;
        for (auto& entry : value.items())
            if (entry.is_object()) members_first(entry, {"version", "date", "items"});
    }
}

}  // namespace cvt::app::shell

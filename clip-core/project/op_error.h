#pragma once
// Errors of the editing model. Each variant's sentence is what the user reads.

#include <string>

namespace cvt::project {

struct OpError {
    enum class Kind {
        ItemMissing,  // no item with that id
    };
    Kind kind = Kind::ItemMissing;
    std::string id;

    static OpError item_missing(std::string id) { return OpError{Kind::ItemMissing, std::move(id)}; }
    std::string message() const;
};

}  // namespace cvt::project

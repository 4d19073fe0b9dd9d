#pragma once
// The local files the page may load: those the user chose in a dialog,
// dropped on the window, named on the command line, or that a project the
// user opened refers to. Whatever serves files to the page asks here first,
// so a page (or anything that learns its addresses) cannot read other files.
// Each granted file also has an unguessable id: an address can name the file
// by it, so no path ever has to travel in one.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/random.h"

namespace cvt::app {

class MediaGrants {
public:
    // Grants a path and answers its id (the same id each time); empty for an
    // empty path.
    std::string grant(std::string path) {
        if (path.empty()) return {};
        std::lock_guard lk(m_);
        if (auto it = ids_.find(path); it != ids_.end()) return it->second;
        std::string id = platform::random_hex(16);
        ids_.emplace(path, id);
        paths_.emplace(id, path);
        order_.emplace_back(std::move(path), id);
        return id;
    }
    // Exactly the text that was granted: the page asks for the path the
    // backend handed it.
    bool granted(std::string_view path) const {
        std::lock_guard lk(m_);
        return ids_.count(std::string(path)) != 0;
    }
    std::optional<std::string> path_of(std::string_view id) const {
        std::lock_guard lk(m_);
        auto it = paths_.find(std::string(id));
        if (it == paths_.end()) return std::nullopt;
        return it->second;
    }
    // The grants as (path, id) in the order they were made, from the
    // `from`-th on: a page that knows the first `from` learns the rest.
    std::vector<std::pair<std::string, std::string>> since(std::size_t from) const {
        std::lock_guard lk(m_);
        if (from >= order_.size()) return {};
        return {order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end()};
    }

private:
    mutable std::mutex m_;
    std::unordered_map<std::string, std::string> ids_;    // path -> id
    std::unordered_map<std::string, std::string> paths_;  // id -> path
    std::vector<std::pair<std::string, std::string>> order_;
};

}  // namespace cvt::app

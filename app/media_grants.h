#pragma once
// The local files the page may load: those the user chose in a dialog,
// dropped on the window, named on the command line, or that a project the
// user opened refers to. Whatever serves files to the page asks here first,
// so a page (or anything that learns its addresses) cannot read other files.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace cvt::app {

class MediaGrants {
public:
    void grant(std::string path) {
        if (path.empty()) return;
        std::lock_guard lk(m_);
        paths_.insert(std::move(path));
    }
    // Exactly the text that was granted: the page asks for the path the
    // backend handed it.
    bool granted(std::string_view path) const {
        std::lock_guard lk(m_);
        return paths_.count(std::string(path)) != 0;
    }

private:
    mutable std::mutex m_;
    std::unordered_set<std::string> paths_;
};

}  // namespace cvt::app

#pragma once
// The editor's data folder is its owner's alone: checks of the modes under it.

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace cvt::test {

// "<path> <mode>" for each folder under root (root included) that is not
// 0700 and each file that is not 0600; `skip` names folders (the web view's)
// whose insides are not the editor's to choose.
inline std::vector<std::string> loose_modes(const std::filesystem::path& root,
                                            const std::vector<std::string>& skip = {}) {
    std::vector<std::string> out;
    auto check = [&](const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return out.push_back(p.string() + " missing");
        const unsigned want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want) {
            std::ostringstream s;
            s << p.string() << " " << std::oct << (st.st_mode & 07777);
            out.push_back(s.str());
        }
    };
    check(root);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        check(it->path());
        for (const auto& name : skip)
            if (it->path().filename() == name && it->is_directory()) it.disable_recursion_pending();
    }
    return out;
}

}  // namespace cvt::test

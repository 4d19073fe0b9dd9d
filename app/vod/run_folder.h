#pragma once
// A download's own folder beside the file it makes,
// "<file>.tmp-<pid>-<n>-<token>", made with mkdir (which takes over nothing,
// a link least of all) and private. What the download writes on the way
// (a tool's companions, a stretch's segments) stays in it, and it goes with
// them on every way out. A killed editor's folder is removed by the sweep of
// dead writers' temporaries.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "platform/temporary_names.h"

namespace cvt::app::vod {

class RunFolder {
public:
    static tl::expected<RunFolder, std::string> reserve(const std::filesystem::path& target) {
        for (unsigned n = 0; n < 100; ++n) {
            std::filesystem::path p = platform::temporary_name(target, n);
            if (::mkdir(p.c_str(), 0700) == 0) return RunFolder(std::move(p));
            if (errno != EEXIST) return tl::unexpected(p.string() + ": " + std::strerror(errno));
        }
        return tl::unexpected(platform::temporary_name(target, 0).string() + ": " + std::strerror(EEXIST));
    }
    RunFolder(RunFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    RunFolder& operator=(RunFolder&&) = delete;
    RunFolder(const RunFolder&) = delete;
    ~RunFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit RunFolder(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace cvt::app::vod

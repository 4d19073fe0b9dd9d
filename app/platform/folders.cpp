/*
 * Finds the editor's data, cache and program folders and keeps the data folder closed to other
 * users. The lookups only work out paths from the environment or /proc. create_private_dir makes
 * folders from the data folder downwards, and tidy_data_folder goes over those that already exist;
 * both tighten folders through make_private.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/temporary_names.h"

namespace cvt::platform {

std::optional<std::filesystem::path> user_data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x);
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h) / ".local" / "share";
    return std::nullopt;
}

tl::expected<std::filesystem::path, std::string> app_data_dir() {
    auto base = user_data_home();
    if (!base) return tl::unexpected(std::string("unknown path"));
    return *base / std::string(kAppIdentifier);
}

namespace {

// The folders the editor writes into inside its data folder; the web view's
// own folder is not ours to sweep.
constexpr const char* kWrittenFolders[] = {"", "vods", "clips", "models", "models/whisper"};

// Compares whole path components without touching the disk, so links are not resolved. With root
// /a/b, /a/b/vods lies within it and /a/bc does not.
bool lies_within(const std::filesystem::path& dir, const std::filesystem::path& root) {
    auto d = dir.lexically_normal();
    auto r = root.lexically_normal();
    auto [ri, di] = std::mismatch(r.begin(), r.end(), d.begin(), d.end());
    // A root written with a closing slash ends in an empty component, which dir need not match.
    return ri == r.end() || (std::next(ri) == r.end() && ri->empty());
}

// Makes one folder 0700, or tightens an existing one of ours.
tl::expected<void, std::error_code> make_private(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    // Kept at once, because the stat below may overwrite errno.
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return tl::unexpected(std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()));
    // A mode of 0755 leaves 055 under the mask and is tightened; 0700 leaves 0 and is not touched.
    // Another user's folder still counts as success.
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return tl::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

// Files of ours that others may read (written by an older editor) become
// the owner's alone; links and other users' files are left as they are.
void tighten_files(const std::filesystem::path& folder) {
    // With an error code, a folder that cannot be read ends the loop quietly instead of throwing.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // lstat looks at the entry itself; stat would follow a link and chmod would then change
        // its target.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        if ((st.st_mode & 077) != 0) (void)::chmod(it->path().c_str(), 0600);
    }
}

}  // namespace

tl::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir) {
    const auto data = app_data_dir();
    // The root is the first folder to be made private: the data folder when dir lies inside it,
    // otherwise dir itself.
    const std::filesystem::path root = data && lies_within(dir, *data) ? data->lexically_normal() : dir;
    std::error_code ec;
    if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
    if (ec) return tl::unexpected(ec);
    std::filesystem::path at = root;
    if (auto made = make_private(at); !made) return made;
    // For models/whisper in the data folder this makes models and then models/whisper, each
    // private. When dir is the root, the relative path is "." and nothing is left to do.
    for (const auto& part : dir.lexically_normal().lexically_relative(root)) {
        if (part.empty() || part == ".") continue;
        at /= part;
        if (auto made = make_private(at); !made) return made;
    }
    return {};
}

void tidy_data_folder() {
    const auto data = app_data_dir();
    if (!data) return;
    struct stat st {};
    // A data folder that is itself a link is left alone, and so are linked subfolders below.
    if (::lstat(data->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    (void)make_private(*data);
    // Neither the tightening nor this loop descends, so a nested folder such as models/whisper
    // needs its own entry. The empty entry is the data folder itself, already checked above.
    for (const char* sub : kWrittenFolders) {
        const std::filesystem::path folder = *data / sub;
        if (*sub && (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) continue;
        if (*sub) (void)make_private(folder);
        remove_dead_temporaries(folder, Shapes::with_earlier);
        tighten_files(folder);
    }
}

tl::expected<std::filesystem::path, std::string> app_cache_dir() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".cache";
    } else {
        return tl::unexpected(std::string("unknown path"));
    }
    return base / std::string(kAppIdentifier);
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !p.has_parent_path()) return std::nullopt;
    return p.parent_path();
}

}  // namespace cvt::platform

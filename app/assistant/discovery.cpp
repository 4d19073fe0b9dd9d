/*
 * Finds a connector's program on disk and asks it for its version. The search goes through the
 * folders of PATH and then the connector's WinGet package folders, looking in each for an exact
 * executable name and remembering the first platform build as a fallback. The version probe goes
 * through run_bounded, so a tool that hangs costs no more than its bound. list_connectors joins
 * the two, with one thread per connector. File system errors are taken as nothing found.
 */
#include "assistant/discovery.h"

#include <cstdlib>
#include <thread>

#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace cvt::app::assistant {

namespace fs = std::filesystem;
using cvt::assistant::Connector;

namespace {

using cvt::text::ascii_lower;

// Only the first line is read; the rest of a flood is not kept.
constexpr std::size_t kVersionOutputCap = 64 * 1024;

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (s.find(w) != std::string_view::npos) return true;
    }
    return false;
}

// The lower-cased name without its ending: ".exe" for builds of the other
// system; a name without any ending is a build of this one.
std::optional<std::string> build_stem(const std::string& lower) {
    // "codex-x86_64-pc-windows-msvc.exe" loses its last four characters; "claude-linux-x86_64" has
    // no dot and stays whole; "claude-linux.txt" gives nothing and is passed over.
    if (lower.size() >= 4 && lower.ends_with(".exe")) return lower.substr(0, lower.size() - 4);
    if (lower.find('.') == std::string::npos) return lower;
    return std::nullopt;
}

// Cuts one known script or program ending, so "claude.cmd" and "claude" both give "claude".
// Endings are matched in lower case only.
std::string executable_base(std::string_view name) {
    for (std::string_view end : {".exe", ".cmd", ".bat", ".ps1"}) {
        if (name.ends_with(end)) return ascii_lower(name.substr(0, name.size() - end.size()));
    }
    return ascii_lower(name);
}

// Needs the executable's base name, a dash, then both a system and a processor word. For
// "claude-linux-x86_64" the prefix "claude-" leaves "linux-x86_64", which has both; "claude-linux"
// lacks a processor and is refused.
bool is_platform_build(const std::string& stem, std::span<const std::string_view> executables) {
    for (auto name : executables) {
        std::string prefix = executable_base(name) + "-";
        if (stem.rfind(prefix, 0) != 0) continue;
        std::string_view rest = std::string_view(stem).substr(prefix.size());
        if (contains_any(rest, {"windows", "linux", "darwin"}) &&
            contains_any(rest, {"x86_64", "aarch64", "i686", "arm64"})) {
            return true;
        }
    }
    return false;
}

std::vector<fs::path> path_folders() {
    std::vector<fs::path> out;
    const auto path = platform::env_value("PATH");
    if (!path) return out;
    std::string_view rest(*path);
    for (;;) {
        auto colon = rest.find(':');
        // Without a further colon the position is npos, and substr takes the whole last entry.
        // "/usr/bin::bin:/opt" yields /usr/bin and /opt.
        fs::path dir(rest.substr(0, colon));
        // An empty or relative entry would mean the working folder, where
        // anybody may have put a file of that name.
        if (dir.is_absolute()) out.push_back(std::move(dir));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

// Searches the folders in order; an exact hit ends the search at once, and
// only the first platform build is kept.
bool search(const std::vector<fs::path>& folders, std::span<const std::string_view> executables,
            std::optional<fs::path>& candidate) {
    for (const auto& dir : folders) {
        auto hit = find_program_in_folder(dir, executables);
        if (!hit) continue;
        if (hit->exact) {
            candidate = hit->path;
            return true;
        }
        // A candidate from an earlier folder, or from an earlier call with the same variable, is
        // kept; only an exact hit replaces it.
        if (!candidate) candidate = hit->path;
    }
    return false;
}

}  // namespace

std::optional<FoundProgram> find_program_in_folder(const fs::path& folder,
                                                   std::span<const std::string_view> executables) {
    std::error_code ec;
    for (auto name : executables) {
        fs::path p = folder / name;
        // The plain lookup comes first and can spare listing the folder. The error_code overloads
        // turn an unreadable path into a miss instead of an exception.
        if (fs::is_regular_file(p, ec)) return FoundProgram{p, true};
    }
    std::optional<FoundProgram> candidate;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name)) continue;
        // A folder cannot be run, whatever its name.
        if (it->is_directory(ec)) continue;
        std::string lower = ascii_lower(name);
        for (auto exe : executables) {
            // Catches names that differ only in case, such as "Claude" for "claude", which the
            // direct lookup misses on a case-sensitive file system.
            if (ascii_lower(exe) == lower) return FoundProgram{it->path(), true};
        }
        // The listing goes on after a platform build is found, since an exact name may still
        // follow and would win.
        if (candidate) continue;
        if (auto stem = build_stem(lower); stem && is_platform_build(*stem, executables)) {
            candidate = FoundProgram{it->path(), false};
        }
    }
    return candidate;
}

std::vector<fs::path> package_folders(const fs::path& packages, std::string_view winget_id) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(packages, ec);
    if (ec) return out;
    // The underscore ends the id, so "Foo.Bar" matches "Foo.Bar_x" but not "Foo.BarBaz_x".
    std::string prefix = std::string(winget_id) + "_";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!text::is_valid_utf8(name) || name.rfind(prefix, 0) != 0) continue;
        if (it->is_directory(ec)) out.push_back(it->path());
    }
    return out;
}

std::optional<fs::path> winget_packages_folder() {
    auto base = platform::user_data_home();
    if (!base) return std::nullopt;
    return *base / "WinGet" / "Packages";
}

std::optional<fs::path> locate_connector_program(const Connector& c) {
    // Shared by both searches: a platform build found on PATH survives unless a package folder
    // holds an exact name. It is still empty at the end when neither search found anything.
    std::optional<fs::path> candidate;
    if (search(path_folders(), c.executables, candidate)) return candidate;
    if (c.winget_id) {
        if (auto packages = winget_packages_folder()) {
            if (search(package_folders(*packages, *c.winget_id), c.executables, candidate)) return candidate;
        }
    }
    return candidate;
}

std::optional<std::string> ask_program_version(const fs::path& program, Bound bound) {
    BoundedRunOptions opts;
    opts.bound = bound;
    opts.capture_stderr = false;
    opts.cap = kVersionOutputCap;
    auto run = run_bounded(program.string(), {"--version"}, opts);
    if (!run || !run->status || !run->status->success() || run->out.empty()) return std::nullopt;
    std::string text = text::utf8_lossy(run->out);
    auto nl = text.find('\n');
    // Without a line break, nl is npos and the whole output is taken as the first line.
    return std::string(cvt::text::trim_unicode_space(std::string_view(text).substr(0, nl)));
}

std::vector<cvt::assistant::ConnectorInfo> list_connectors(Bound version_bound) {
    auto table = cvt::assistant::connectors();
    // Sized before the threads start, so the rows never move while they are being written.
    std::vector<cvt::assistant::ConnectorInfo> rows(table.size());
    std::vector<std::thread> probes;
    probes.reserve(table.size());
    // Each row is written by its own thread only: the table's order stays.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds only because every thread is joined before the function returns.
        probes.emplace_back([&, i] {
            auto& row = rows[i];
            row.connector = &table[i];
            if (auto program = locate_connector_program(table[i])) {
                row.instalado = true;
                row.version = ask_program_version(*program, version_bound);
            }
        });
    }
    for (auto& t : probes) t.join();
    return rows;
}

}  // namespace cvt::app::assistant

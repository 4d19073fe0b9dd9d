#pragma once
// Test media made once and shared: FFmpeg's output for a set of arguments is
// kept under a name derived from them (and from the FFmpeg and input files
// that made it), so the tests of a run, each in its own process, make each
// clip once. A clip is written under a temporary name and renamed into
// place; a test gets its own copy to change as it likes.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/requirements.h"
#include "testbed/run_process.h"

namespace cvt::test {

// CVT_TEST_SHARED (scripts/test.sh points it into the build folder), or a
// folder of the user's own in the temporary folder.
inline std::filesystem::path shared_test_folder() {
    if (const char* s = std::getenv("CVT_TEST_SHARED"); s && *s == '/') return s;
    return std::filesystem::temp_directory_path() / ("cvt-test-shared-" + std::to_string(::getuid()));
}

namespace detail {
inline std::string stamp_of(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return {};
    const auto size = std::filesystem::file_size(p, ec);
    const auto time = std::filesystem::last_write_time(p, ec).time_since_epoch().count();
    return std::to_string(size) + ":" + std::to_string(time);
}

// Where the result made for `key` is kept, and the name a test writes it
// under first: a rename puts it in place whole.
inline std::filesystem::path kept_path(const std::string& key, const std::string& suffix) {
    char name[17];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(key));
    return shared_test_folder() / "media" / (name + suffix);
}
inline std::string part_name(const std::filesystem::path& kept) {
    return kept.string() + "." + std::to_string(::getpid()) + "-" +
           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".part";
}
}  // namespace detail

// Writes to `out` what `ffmpeg <args> <file>` writes to a file of `out`'s
// extension; false when FFmpeg fails.
inline bool shared_ffmpeg_output(const std::vector<std::string>& args, const std::filesystem::path& out) {
    namespace fs = std::filesystem;
    std::string key = detail::stamp_of(program_path("ffmpeg"));
    for (const auto& a : args) key += '\n' + a + '\n' + detail::stamp_of(a);
    const fs::path kept = detail::kept_path(key, out.extension().string());
    std::error_code ec;
    if (!fs::exists(kept, ec)) {
        fs::create_directories(kept.parent_path(), ec);
        const fs::path part = detail::part_name(kept) + out.extension().string();
        std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(part.string());
        if (run_process(argv).code != 0) {
            fs::remove(part, ec);
            return false;
        }
        fs::rename(part, kept, ec);
        if (ec) return false;
    }
    if (!out.parent_path().empty()) fs::create_directories(out.parent_path(), ec);
    return fs::copy_file(kept, out, fs::copy_options::overwrite_existing, ec);
}

// Fills `dir` with copies of the files `make(folder)` writes into an empty
// folder, made once for `key` (which names everything the files depend on
// besides FFmpeg): for outputs of several files, such as HLS segments.
inline bool shared_ffmpeg_folder(const std::string& key, const std::function<bool(const std::filesystem::path&)>& make,
                                 const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path kept = detail::kept_path(detail::stamp_of(program_path("ffmpeg")) + '\n' + key, ".d");
    std::error_code ec;
    if (!fs::is_directory(kept, ec)) {
        const fs::path part = detail::part_name(kept);
        fs::remove_all(part, ec);
        fs::create_directories(part, ec);
        if (ec || !make(part)) {
            fs::remove_all(part, ec);
            return false;
        }
        // Another test may have won the race: its copy is as good.
        fs::rename(part, kept, ec);
        if (ec) fs::remove_all(part, ec);
        if (!fs::is_directory(kept, ec)) return false;
    }
    fs::create_directories(dir, ec);
    for (const auto& entry : fs::directory_iterator(kept, ec)) {
        if (!fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing, ec))
            return false;
    }
    return !ec;
}

}  // namespace cvt::test

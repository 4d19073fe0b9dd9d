#pragma once
// Small media files made by the tests with FFmpeg's lavfi sources.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace cvt::testing {

// A folder of its own, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "cvt-test-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs ffmpeg quietly with the arguments; fails the test when it fails.
inline void make_media(const std::vector<std::string>& args) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-v", "error", "-y"};
    a.insert(a.end(), args.begin(), args.end());
    auto r = platform::run_captured("ffmpeg", a);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->status.success()) << r->err;
}

inline void write_script(const std::filesystem::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace cvt::testing

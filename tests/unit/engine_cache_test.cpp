// The engine check remembered in the cache folder: per binary, across
// processes, checked again when the binary changes, and never in the way
// when the folder or its files are broken.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "media/engine_cache.h"
#include "media/tools.h"
#include "support/proc_inspect.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;
using namespace cvt::app::media;

namespace {

struct CacheScratch {
    fs::path dir;
    fs::path ffmpeg;  // lists h264_qsv, whose trial passes; logs every run
    fs::path log;
    CacheScratch() {
        std::string t = (fs::temp_directory_path() / "cvt-engine-cache-XXXXXX").string();
        EXPECT_NE(::mkdtemp(t.data()), nullptr);
        dir = t;
        ffmpeg = dir / "ffmpeg";
        log = dir / "runs.log";
        std::ofstream(ffmpeg) << "#!/bin/sh\n"
                                 "echo \"$*\" >> '"
                              << log.string()
                              << "'\n"
                                 "case \"$*\" in\n"
                                 "  *-encoders*) echo ' V..... h264_qsv';;\n"
                                 "  *-version*) echo 'ffmpeg version 6.0 Copyright';;\n"
                                 "  *h264_qsv*) exit 0;;\n"
                                 "  *) exit 1;;\n"
                                 "esac\n";
        fs::permissions(ffmpeg, fs::perms::owner_all);
    }
    ~CacheScratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::size_t runs() const {
        std::ifstream in(log);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    fs::path cache_file() const { return dir / "cache" / "com.corvantastudio.corvantaclipedit" / "encoder.json"; }
};

// A new process, as far as the encoder is concerned: only the file remains.
EncoderKind probe_as_new_process(const std::string& ffmpeg) {
    forget_probed_encoders();
    return probe_encoder(ffmpeg);
}

void touch(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1)); }

}  // namespace

TEST(EngineCache, EncoderRememberedPerBinaryUntilTheBinaryChanges) {
    CacheScratch s;
    EnvGuard cache("XDG_CACHE_HOME", (s.dir / "cache").string());
    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv);
    const std::size_t first = s.runs();
    EXPECT_EQ(first, 2u);  // the listing and one trial
    EXPECT_TRUE(fs::exists(s.cache_file()));

    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv);
    EXPECT_EQ(s.runs(), first) << "a warm cache runs nothing";

    touch(s.ffmpeg);
    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv);
    EXPECT_EQ(s.runs(), 2 * first) << "a changed binary is checked again";

    // Dropped after its encoder failed: the next probe runs the trials.
    drop_encoder(s.ffmpeg.string());
    EXPECT_FALSE(fs::exists(s.cache_file()));
    EXPECT_EQ(probe_encoder(s.ffmpeg.string()), EncoderKind::Qsv);
    EXPECT_EQ(s.runs(), 3 * first);
}

TEST(EngineCache, BrokenOrForeignFilesAreIgnoredAndRewritten) {
    CacheScratch s;
    EnvGuard cache("XDG_CACHE_HOME", (s.dir / "cache").string());
    const auto stamp = stamp_of(s.ffmpeg.string());
    ASSERT_TRUE(stamp);
    auto entry = [&](int format, const std::string& path, std::uint64_t size, std::int64_t mtime,
                     const std::string& encoder) {
        std::ostringstream o;
        o << R"({"format":)" << format << R"(,"ffmpeg":")" << path << R"(","size":)" << size << R"(,"mtime_ns":)"
          << mtime << R"(,"encoder":")" << encoder << R"("})";
        return o.str();
    };
    const std::string good = entry(1, stamp->path, stamp->size_bytes, stamp->mtime_ns, "libx264");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"not JSON", "encoder=libx264\n"},
        {"another format", entry(2, stamp->path, stamp->size_bytes, stamp->mtime_ns, "libx264")},
        {"another binary", entry(1, "/usr/bin/ffmpeg", stamp->size_bytes, stamp->mtime_ns, "libx264")},
        {"another size", entry(1, stamp->path, stamp->size_bytes + 1, stamp->mtime_ns, "libx264")},
        {"another time", entry(1, stamp->path, stamp->size_bytes, stamp->mtime_ns - 1, "libx264")},
        {"an encoder unknown here", entry(1, stamp->path, stamp->size_bytes, stamp->mtime_ns, "h264_vaapi")},
        {"an array", "[" + good + "]"},
    };
    for (const auto& c : cases) {
        fs::create_directories(s.cache_file().parent_path());
        std::ofstream(s.cache_file(), std::ios::trunc) << c.text;
        const std::size_t before = s.runs();
        // The trials decide, not the file (which would have said libx264).
        EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv) << c.what;
        EXPECT_GT(s.runs(), before) << c.what;
        EXPECT_EQ(read_cached_encoder(s.cache_file(), *stamp), EncoderKind::Qsv) << c.what << ": rewritten";
    }
    // The entry written for this binary is read back as it is.
    std::ofstream(s.cache_file(), std::ios::trunc) << good;
    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Libx264);

    // A killed editor's temporary beside the file goes with the next write;
    // the writes leave none of their own.
    const pid_t gone = cvt::test::dead_pid();
    const fs::path leftover = s.cache_file().string() + ".tmp-" + std::to_string(gone) + "-0-5e1f0a93c2d7.part";
    std::ofstream(leftover) << "half";
    fs::remove(s.cache_file());
    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv);
    EXPECT_FALSE(fs::exists(leftover));
    for (const auto& e : fs::directory_iterator(s.cache_file().parent_path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST(EngineCache, AnUnwritableFolderCostsOnlyTheCache) {
    CacheScratch s;
    // The cache folder's place is taken by a file: nothing can be made there.
    std::ofstream(s.dir / "blocked") << "x";
    for (const char* home : {"blocked", "blocked/under"}) {
        EnvGuard cache("XDG_CACHE_HOME", (s.dir / home).string());
        const std::size_t before = s.runs();
        EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv) << home;
        EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv) << home;
        EXPECT_EQ(s.runs(), before + 4) << home << ": each process runs the trials";
        EXPECT_TRUE(program_answers(s.ffmpeg.string(), "--version")) << home;
    }
    // No folder at all.
    EnvGuard no_xdg("XDG_CACHE_HOME", std::nullopt);
    EnvGuard no_home("HOME", std::nullopt);
    EXPECT_EQ(probe_as_new_process(s.ffmpeg.string()), EncoderKind::Qsv);
}

TEST(EngineCache, VersionQuestionsRunOncePerBinary) {
    CacheScratch s;
    EnvGuard cache("XDG_CACHE_HOME", (s.dir / "cache").string());
    EnvGuard path("PATH", s.dir.string() + ":" + std::getenv("PATH"));
    // Renamed so that no other test's answer for "ffmpeg" is in the way.
    fs::rename(s.ffmpeg, s.dir / "cvt-counted-ffmpeg");
    EXPECT_EQ(locate_tool("cvt-counted-ffmpeg"), "cvt-counted-ffmpeg");
    EXPECT_EQ(ffmpeg_major_version("cvt-counted-ffmpeg"), 6);
    EXPECT_EQ(locate_tool("cvt-counted-ffmpeg"), "cvt-counted-ffmpeg");
    EXPECT_EQ(ffmpeg_major_version((s.dir / "cvt-counted-ffmpeg").string()), 6);
    EXPECT_EQ(s.runs(), 1u);

    // Another program's "--version": asked once, then taken from the cache
    // until the binary changes.
    const std::string other = (s.dir / "cvt-counted-ffmpeg").string();
    EXPECT_TRUE(program_answers(other, "--version"));
    EXPECT_TRUE(program_answers(other, "--version"));
    EXPECT_EQ(s.runs(), 1u) << "proven by its -version run already";
    touch(other);
    EXPECT_TRUE(program_answers(other, "--version"));
    EXPECT_EQ(s.runs(), 2u);
    EXPECT_TRUE(program_answers(other, "--version"));
    EXPECT_EQ(s.runs(), 2u);
    // Another process finds the version line in the cache folder and runs
    // nothing; a file of an earlier version, which kept no line, asks once.
    const fs::path programs = s.dir / "cache" / "com.corvantastudio.corvantaclipedit" / "programs.json";
    const fs::path remembered = s.dir / "cvt-remembered-ffmpeg";
    fs::copy_file(other, remembered);
    const auto stamp = stamp_of(remembered.string());
    ASSERT_TRUE(stamp);
    remember_program(programs, *stamp, "ffmpeg version 7.1 Copyright (c) 2000-2024");
    EXPECT_EQ(ffmpeg_major_version(remembered.string()), 7);
    EXPECT_EQ(s.runs(), 2u);
    const fs::path earlier = s.dir / "cvt-earlier-ffmpeg";
    fs::copy_file(other, earlier);
    const auto earlier_stamp = stamp_of(earlier.string());
    std::ofstream(programs, std::ios::trunc)
        << R"({"format":1,"programs":[{"path":")" << earlier.string() << R"(","size":)" << earlier_stamp->size_bytes
        << R"(,"mtime_ns":)" << earlier_stamp->mtime_ns << "}]}";
    EXPECT_TRUE(program_answers(earlier.string(), "-version")) << "still listed as answering";
    EXPECT_EQ(ffmpeg_major_version(earlier.string()), 6);
    EXPECT_EQ(s.runs(), 3u);
    EXPECT_EQ(program_version(programs, *earlier_stamp), "ffmpeg version 6.0 Copyright");

    // A program that fails its question is not remembered as answering.
    std::ofstream(s.dir / "cvt-failing") << "#!/bin/sh\nexit 3\n";
    fs::permissions(s.dir / "cvt-failing", fs::perms::owner_all);
    EXPECT_FALSE(program_answers((s.dir / "cvt-failing").string(), "--version"));
    EXPECT_FALSE(program_answers((s.dir / "cvt-failing").string(), "--version"));
}

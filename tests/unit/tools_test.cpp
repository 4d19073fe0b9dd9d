/*
 * Checks how media tools are located and questioned, mostly with throwaway shell scripts posing as
 * ffmpeg or a recogniser. make_dir creates a fresh folder and write_script fills it with tiny
 * executables whose output and exit status stand for a tool's answers. The tests then compare what
 * the locating and probing functions return. Several cases change state that belongs to the whole
 * process or to the program's own folder, such as PATH, the working folder and a vendor folder, so
 * the order of cleanup matters. Some cases also need a real ffmpeg and ffprobe installed on the
 * machine.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "media/locators.h"
#include "media/tools.h"
#include "platform/cpu_features.h"
#include "testbed/env_guard.h"
#include "testbed/read_file.h"

namespace fs = std::filesystem;
using namespace cvt::app::media;

namespace {

// mkdtemp overwrites the six X characters in place, which is why the path is built in a mutable
// string and returned after the call. Each caller removes the folder itself.
fs::path make_dir(const char* tag) {
    std::string t = (fs::temp_directory_path() / (std::string("cvt-") + tag + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(t.data()), nullptr);
    return t;
}

// The stream is a temporary, so the file is flushed and closed at the end of that statement. Linux
// refuses to execute a file still open for writing, so a longer-lived stream could break the tests
// that run the script.
void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

}  // namespace

// A tool found through PATH comes back as the bare name that was asked for, not as a resolved
// path.
TEST(LocateTool, FindsRealFfmpegOnPathByBareName) {
    EXPECT_EQ(locate_tool("ffmpeg"), "ffmpeg");
    EXPECT_EQ(locate_tool("ffprobe"), "ffprobe");
    EXPECT_EQ(locate_tool("corvanta-no-such-tool"), std::nullopt);
}

TEST(LocateTool, PathToolMustAnswerVersion) {
    fs::path d = make_dir("loc");
    write_script(d / "cvt-good-tool", "exit 0");
    write_script(d / "cvt-bad-tool", "exit 1");
    EnvGuard g("PATH", d.string() + ":/usr/bin:/bin");
    EXPECT_EQ(locate_tool("cvt-good-tool"), "cvt-good-tool");
    EXPECT_EQ(locate_tool("cvt-bad-tool"), std::nullopt);
    fs::remove_all(d);
}

// The planted script exits 0, so a version check alone would accept it. It sits both in the
// working folder and in vendor/ffmpeg below it, and neither place may count, even with "." at the
// head of PATH.
TEST(LocateTool, IgnoresToolsPlantedInTheWorkingFolder) {
    fs::path d = make_dir("cwd");
    write_script(d / "cvt-planted", "exit 0");
    fs::create_directories(d / "vendor" / "ffmpeg");
    write_script(d / "vendor" / "ffmpeg" / "cvt-planted", "exit 0");
    auto old = fs::current_path();
    fs::current_path(d);
    EnvGuard g("PATH", std::string(".:") + "/usr/bin:/bin");
    EXPECT_EQ(locate_tool("cvt-planted"), std::nullopt);
    // The working folder belongs to the whole process, so it is put back before the temporary one
    // is deleted; later tests would otherwise run in a folder that no longer exists.
    fs::current_path(old);
    fs::remove_all(d);
}

TEST(LocateTool, VendorCopyBesideTheExecutableWins) {
    auto dir = program_dir();
    ASSERT_TRUE(dir);
    fs::path vend = *dir / "vendor" / "ffmpeg";
    // Noted before anything is created, so that the cleanup deletes the vendor folder only when
    // this test made it.
    bool had_vendor = fs::exists(*dir / "vendor");
    fs::create_directories(vend);
    // A folder of that name does not count.
    fs::create_directories(vend / "cvt-vendored");
    EXPECT_EQ(locate_tool("cvt-vendored"), std::nullopt);
    // The folder has to go first, because a script cannot be written to a path that a directory
    // occupies.
    fs::remove(vend / "cvt-vendored");
    // A file answers its full path without being run (it would fail -version).
    write_script(vend / "cvt-vendored", "exit 1");
    EXPECT_EQ(locate_tool("cvt-vendored"), (vend / "cvt-vendored").string());
    fs::remove(vend / "cvt-vendored");
    if (!had_vendor) fs::remove_all(*dir / "vendor");
}

// The recogniser's faster build is taken where this processor runs it, as
// the system reports its features; the build for any x86-64 elsewhere.
TEST(LocateTool, RecogniserForThisProcessorIsFoundFirst) {
    const std::string info = cvt::test::slurp("/proc/cpuinfo");
    // Keeps the first processor's block, which ends at a blank line; without one, substr takes the
    // whole text. The added space lets a name at the very end match a search that has a space on
    // both sides.
    const std::string first = info.substr(0, info.find("\n\n")) + " ";
    bool all = first.find("flags") != std::string::npos;
    // The spaces around each name keep " avx " from matching inside avx2 or avx512f.
    for (const char* f : {" avx ", " avx2 ", " fma ", " f16c ", " bmi2 ", " sse4_2 "})
        all = all && first.find(f) != std::string::npos;
    EXPECT_EQ(cvt::platform::runs_avx2_code(), all);

    fs::path res = make_dir("whisper");
    const fs::path vendor = res / "vendor" / "whisper";
    fs::create_directories(vendor / "avx2");
    std::ofstream(vendor / "whisper-cli") << "";
    // With just the general build present it is chosen even on a processor that could run the
    // faster one. The file is empty and not executable, so finding it cannot depend on running it.
    EXPECT_EQ(locate_whisper_cli(res), (vendor / "whisper-cli").string());
    std::ofstream(vendor / "avx2" / "whisper-cli") << "";
    EXPECT_EQ(locate_whisper_cli(res), (all ? vendor / "avx2" / "whisper-cli" : vendor / "whisper-cli").string());
    fs::remove_all(res);
}

TEST(ProbeEncoder, ListedHardwareMustPassATrialEncode) {
    fs::path d = make_dir("enc");
    // Lists all three hardware encoders; only h264_qsv really encodes.
    write_script(d / "ffmpeg-listing",
                 "case \"$*\" in\n"
                 "  *-encoders*) echo ' V..... h264_amf'; echo ' V..... h264_qsv'; echo ' V..... h264_nvenc';;\n"
                 "  *h264_qsv*) exit 0;;\n"
                 "  *) exit 1;;\n"
                 "esac");
    // The script answers by its arguments: a call with -encoders gets the list, one naming
    // h264_qsv succeeds and others fail. AMF and NVENC are therefore listed but fail their trial,
    // leaving Qsv.
    EXPECT_EQ(probe_encoder((d / "ffmpeg-listing").string()), EncoderKind::Qsv);
    write_script(d / "ffmpeg-none", "echo ' V..... libx264'; exit 0");
    EXPECT_EQ(probe_encoder((d / "ffmpeg-none").string()), EncoderKind::Libx264);
    // A program that cannot be started gives the software encoder, not an error.
    EXPECT_EQ(probe_encoder((d / "missing").string()), EncoderKind::Libx264);
    // Debian's FFmpeg lists h264_nvenc and h264_qsv; this machine has neither.
    EXPECT_EQ(probe_encoder("ffmpeg"), EncoderKind::Libx264);
    fs::remove_all(d);
}

TEST(FfmpegVersion, ReadFromTheVersionLine) {
    fs::path d = make_dir("ver");
    write_script(d / "ff5", "echo 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024'");
    write_script(d / "ff7", "echo 'ffmpeg version n7.1 Copyright'");
    write_script(d / "ffgit", "echo 'ffmpeg version N-113000-gabcdef Copyright'");
    // The major number is what precedes the first dot, with a leading "n" skipped: 5.1.6 gives 5
    // and n7.1 gives 7. A build named N-113000 carries no release number and gives nullopt.
    EXPECT_EQ(ffmpeg_major_version((d / "ff5").string()), 5);
    EXPECT_EQ(ffmpeg_major_version((d / "ff7").string()), 7);
    EXPECT_EQ(ffmpeg_major_version((d / "ffgit").string()), std::nullopt);
    EXPECT_TRUE(ffmpeg_major_version("ffmpeg").has_value());
    fs::remove_all(d);
}

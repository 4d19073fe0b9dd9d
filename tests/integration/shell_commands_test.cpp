// engine_status and list_fonts through the program, with real tools.
#include <gtest/gtest.h>

#include "host_process.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// The tools here come from the PATH each case sets, so the editor runs
// without the recogniser the build lays out beside it.
ProcessResult invoke_with_env(const std::string& command, const std::map<std::string, std::string>& env,
                              const fs::path& dir, const std::string& exe = CVT_EXE_WITHOUT_RECOGNISER) {
    return run({exe, "invoke", command, "{}"}, env, dir);
}

}  // namespace

// As a fresh set-up has it: the recogniser the build lays out beside the
// program, with its licence, is found with nothing on the PATH, and runs from
// a copy elsewhere (nothing it needs stays behind in the build) on any x86-64;
// beside it, the faster build for processors with AVX2.
TEST(EngineStatus, FindsTheRecogniserLaidOutBesideTheProgram) {
    const fs::path vendor = fs::path(CVT_EXE).parent_path() / "vendor" / "whisper";
    CVT_REQUIRE(fs::is_regular_file(vendor / "whisper-cli"),
                "the recogniser (no " << (vendor / "whisper-cli").string() << "; the build lays it out)");
    EXPECT_NE(slurp(vendor / "LICENSE").find("MIT License"), std::string::npos);

    fs::path dir = fresh_dir("recogniser");
    fs::create_directories(dir / "empty");
    fs::copy_file(vendor / "whisper-cli", dir / "whisper-cli");
    auto version = run({(dir / "whisper-cli").string(), "--version"}, {{"PATH", (dir / "empty").string()}}, dir);
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_NE(version.out.find("whisper.cpp version: "), std::string::npos) << version.out << version.err;
    // For any x86-64: no VEX-coded instruction (AVX, AVX2, FMA, F16C), which
    // ggml turns on unless told not to, and an older processor would stop at.
    CVT_REQUIRE(have_program("objdump"), "objdump (binutils, with build-essential)");
    auto code = run({"objdump", "-d", "--no-show-raw-insn", (vendor / "whisper-cli").string()}, {}, dir);
    ASSERT_EQ(code.code, 0) << code.err;
    const auto vex = code.out.find(":\tv");
    EXPECT_EQ(vex, std::string::npos) << code.out.substr(code.out.rfind('\n', vex) + 1, 120);
#if defined(__x86_64__)
    // Beside it, the build that processors with AVX2 run instead.
    const fs::path faster = vendor / "avx2" / "whisper-cli";
    ASSERT_TRUE(fs::is_regular_file(faster)) << faster;
    auto fast_code = run({"objdump", "-d", "--no-show-raw-insn", faster.string()}, {}, dir);
    ASSERT_EQ(fast_code.code, 0) << fast_code.err;
    EXPECT_NE(fast_code.out.find("ymm"), std::string::npos);
#endif

    auto r =
        invoke_with_env("engine_status",
                        {{"PATH", (dir / "empty").string()}, {"XDG_DATA_HOME", (dir / "data").string()}}, dir, CVT_EXE);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("whisper":true,"whisper_model":false,)"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

TEST(EngineStatus, ReportsTheToolsOnThisMachine) {
    CVT_REQUIRE(have_program("ffmpeg") && have_program("ffprobe"), "FFmpeg (ffmpeg and ffprobe on the PATH)");
    fs::path dir = fresh_dir("engine");
    fs::path only_ffmpeg = dir / "bin-ffmpeg", only_ffprobe = dir / "bin-ffprobe", all = dir / "bin-all";
    for (const auto& d : {only_ffmpeg, only_ffprobe, all}) fs::create_directories(d);
    fs::create_symlink(program_path("ffmpeg"), only_ffmpeg / "ffmpeg");
    fs::create_symlink(program_path("ffprobe"), only_ffmpeg / "ffprobe");
    fs::create_symlink(program_path("ffprobe"), only_ffprobe / "ffprobe");
    fs::create_symlink(program_path("ffmpeg"), all / "ffmpeg");
    fs::create_symlink(program_path("ffprobe"), all / "ffprobe");
    for (const char* tool : {"whisper-cli", "yt-dlp"}) {
        std::ofstream(all / tool) << "#!/bin/sh\nexit 0\n";
        fs::permissions(all / tool, fs::perms::owner_all);
    }
    fs::path data = dir / "data";
    fs::path model = data / "com.corvantastudio.corvantaclipedit" / "models" / "whisper" / "ggml-base.bin";

    // FFmpeg and ffprobe, nothing else: the encoder is the one a trial
    // encode confirms (no GPU here, so the CPU encoder).
    auto r = invoke_with_env("engine_status", {{"PATH", only_ffmpeg.string()}, {"XDG_DATA_HOME", data.string()}}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"channel":"beta","encoder":"libx264","face_detector":false,"ffmpeg":true,"ffprobe":true,)"
                     R"("version":"0.3.3","whisper":false,"whisper_model":false,"whisper_model_name":"base",)"
                     R"("yt_dlp":false})"
                     "\n");

    // Without FFmpeg: no encoder, ffprobe still looked up.
    r = invoke_with_env("engine_status", {{"PATH", only_ffprobe.string()}, {"XDG_DATA_HOME", data.string()}}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("encoder":"n/d","face_detector":false,"ffmpeg":false,"ffprobe":true)"), std::string::npos)
        << r.out;

    // Everything present, the default model installed in the data folder.
    fs::create_directories(model.parent_path());
    std::ofstream(model) << "modelo";
    r = invoke_with_env("engine_status", {{"PATH", all.string()}, {"XDG_DATA_HOME", data.string()}}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("whisper":true,"whisper_model":true,"whisper_model_name":"base","yt_dlp":true})"),
              std::string::npos)
        << r.out;
    fs::remove_all(dir);
}

TEST(ListFonts, NamesFamiliesThatCaptionsCanUse) {
    fs::path system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    CVT_REQUIRE(fs::exists(system_font), "fonts-dejavu-core (" << system_font.string() << ")");
    fs::path dir = fresh_dir("fonts");
    fs::path user_fonts = dir / "data" / "fonts";
    fs::create_directories(user_fonts);
    // The same family installed again by the user under another file name.
    fs::copy_file(system_font, user_fonts / "MiSerif.TTF");
    fs::copy_file(system_font, user_fonts / "coleccion.ttc");
    auto r = invoke_with_env("list_fonts",
                             {{"XDG_DATA_HOME", (dir / "data").string()},
                              {"XDG_CACHE_HOME", (dir / "cache").string()},
                              {"HOME", dir.string()}},
                             dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The family name, not the file name, and listed once with the system file.
    EXPECT_NE(r.out.find(R"({"name":"DejaVu Serif","path":")" + system_font.string() + "\"}"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\"DejaVuSerif\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MiSerif"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("coleccion"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

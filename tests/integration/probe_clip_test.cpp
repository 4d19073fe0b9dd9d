// probe_clip through the invoke host, with the real ffprobe.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

using namespace cvt;

namespace {

struct Invoked {
    int code = -1;
    std::string out;
    std::string last_err_line;
};

Invoked invoke(const std::string& command, const std::string& args_json, const std::string& path_env = "") {
    std::vector<std::string> argv{"invoke", command, args_json};
    std::string program = CVT_EXE;
    if (!path_env.empty()) {
        // env(1) gives the child its own PATH; the editor then runs with it.
        argv.insert(argv.begin(), {"PATH=" + path_env, program});
        program = "/usr/bin/env";
    }
    auto r = platform::run_captured(program, argv);
    EXPECT_TRUE(r) << r.error();
    Invoked i;
    if (!r) return i;
    i.code = r->status.code;
    i.out = r->out;
    std::string err = r->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    i.last_err_line = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    return i;
}

}  // namespace

TEST(ProbeClip, AnswersTheRecordInKeyOrder) {
    auto dir = std::filesystem::temp_directory_path() / ("cvt-probe-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.mkv").string();
    auto made = platform::run_captured(
        "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=48x64:r=60:d=1",
                   "-f", "lavfi", "-i", "sine=d=1", "-map", "0", "-map", "1", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                   "-metadata:s:a:0", "title=Micro", clip});
    ASSERT_TRUE(made && made->status.success());

    auto r = invoke("probe_clip", R"({"path":")" + clip + R"("})");
    EXPECT_EQ(r.code, 0) << r.last_err_line;
    EXPECT_EQ(r.out, R"({"width":48,"height":64,"duration_ms":1000,"fps":60,"audio_tracks":[{"index":0,"label":"Micro"}]})"
                     "\n");

    auto missing = invoke("probe_clip", R"({"path":"/no/such/clip.mp4"})");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.last_err_line, "El archivo no existe: /no/such/clip.mp4");

    // Without ffprobe nothing is checked, not even the file: the answer is null.
    auto no_tool = invoke("probe_clip", R"({"path":"/no/such/clip.mp4"})", dir.string());
    EXPECT_EQ(no_tool.code, 0) << no_tool.last_err_line;
    EXPECT_EQ(no_tool.out, "null\n");
    std::filesystem::remove_all(dir);
}

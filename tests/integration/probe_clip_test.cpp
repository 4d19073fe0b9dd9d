// probe_clip through the invoke host, with the real ffprobe.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "invoke_host.h"
#include "platform/process.h"

using namespace cvt;

// Makes a one-second clip with ffmpeg and checks the exact line that probe_clip prints for it,
// then how the same command answers for a path that does not exist, with the tool at hand and
// without it. Comparing the output as one string makes the order of the keys count as well as
// their values.
TEST(ProbeClip, AnswersTheRecordInKeyOrder) {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("cvt-probe-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip.mkv").string();
    // Two generated inputs, a 48x64 picture at 60 frames a second and a tone, are both mapped into
    // the file. The title set on the first audio stream is what must come back as the label
    // "Micro".
    auto made = platform::run_captured("ffmpeg", {"-hide_banner",
                                                  "-nostdin",
                                                  "-v",
                                                  "error",
                                                  "-y",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "color=s=48x64:r=60:d=1",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "sine=d=1",
                                                  "-map",
                                                  "0",
                                                  "-map",
                                                  "1",
                                                  "-c:v",
                                                  "mpeg4",
                                                  "-c:a",
                                                  "pcm_s16le",
                                                  "-metadata:s:a:0",
                                                  "title=Micro",
                                                  clip});
    ASSERT_TRUE(made && made->status.success());

    // The path goes into the JSON unescaped, so the folder's name must hold no quote or backslash.
    auto r = test::invoke_command("probe_clip", R"({"path":")" + clip + R"("})");
    EXPECT_EQ(r.code, 0) << r.last_err_line;
    EXPECT_EQ(r.out,
              R"({"width":48,"height":64,"duration_ms":1000,"fps":60,"audio_tracks":[{"index":0,"label":"Micro"}]})"
              "\n");

    auto missing = test::invoke_command("probe_clip", R"({"path":"/no/such/clip.mp4"})");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.last_err_line, "El archivo no existe: /no/such/clip.mp4");

    // Without ffprobe nothing is checked, not even the file: the answer is null.
    auto no_tool = test::invoke_command("probe_clip", R"({"path":"/no/such/clip.mp4"})", dir.string());
    // The folder passed last holds only the clip. The path that gave code 1 above now gives code
    // 0.
    EXPECT_EQ(no_tool.code, 0) << no_tool.last_err_line;
    EXPECT_EQ(no_tool.out, "null\n");
    std::filesystem::remove_all(dir);
}

// pavilo_precheck through the invoke host, with the real ffprobe.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "invoke_host.h"
#include "platform/process.h"

using namespace cvt;

// Sends the pavilo_precheck command three times and checks its exit code with its output or last
// error line. A broken rule exits with 0 and prints the verdict, while a clip that does not exist
// or a lacking ffprobe exits with 1. The same horizontal clip serves the first and last calls.
TEST(PaviloPrecheckCommand, AnswersAVerdictOrRejects) {
    auto dir = std::filesystem::temp_directory_path() / ("cvt-pavilo-precheck-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "horizontal.mp4").string();
    // One second at 30 fps is 30 whole frames, so the expected duration is exactly 1000 ms.
    auto made = platform::run_captured(
        "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=1920x1080:r=30:d=1",
                   "-c:v", "libx264", "-preset", "ultrafast", clip});
    ASSERT_TRUE(made && made->status.success());

    // A broken rule is an answer, not a rejection.
    auto r = test::invoke_command("pavilo_precheck", R"({"path":")" + clip + R"("})");
    EXPECT_EQ(r.code, 0) << r.last_err_line;
    EXPECT_EQ(r.out, R"({"ok":false,"code":"media_unsupported","reason":"El Pavilo solo admite 1080×1920 por ahora: )"
                     R"(un montaje horizontal todavía no se puede enviar.","size_bytes":)" +
                         std::to_string(std::filesystem::file_size(clip)) +
                         R"(,"duration_ms":1000,"width":1920,"height":1080,"fps":30})"
                         "\n");

    auto missing = test::invoke_command("pavilo_precheck", R"({"path":")" + (dir / "no-such.mp4").string() + R"("})");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.last_err_line, "No se pudo leer el clip exportado: No such file or directory");

    // The directory given here is never created, so ffprobe cannot be found there, though the clip
    // itself is readable.
    auto no_probe =
        test::invoke_command("pavilo_precheck", R"({"path":")" + clip + R"("})", (dir / "no-tools").string());
    EXPECT_EQ(no_probe.code, 1);
    EXPECT_EQ(no_probe.last_err_line, "Falta ffprobe, así que no se puede comprobar el clip antes de enviarlo.");

    std::filesystem::remove_all(dir);
}

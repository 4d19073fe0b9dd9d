// pavilo_precheck through the invoke host, with the real ffprobe.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

using namespace cvt;

namespace {

struct Invoked {
    int code = -1;
    std::string out;
    std::string last_err_line;
};

Invoked invoke(const std::string& args_json, const std::string& path_env = "") {
    std::vector<std::string> argv{"invoke", "pavilo_precheck", args_json};
    std::string program = CVT_EXE;
    if (!path_env.empty()) {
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

TEST(PaviloPrecheckCommand, AnswersAVerdictOrRejects) {
    auto dir = std::filesystem::temp_directory_path() / ("cvt-pavilo-precheck-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "horizontal.mp4").string();
    auto made = platform::run_captured("ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "color=s=1920x1080:r=30:d=1", "-c:v", "libx264", "-preset",
                                                  "ultrafast", clip});
    ASSERT_TRUE(made && made->status.success());

    // A broken rule is an answer, not a rejection.
    auto r = invoke(R"({"path":")" + clip + R"("})");
    EXPECT_EQ(r.code, 0) << r.last_err_line;
    EXPECT_EQ(r.out, R"({"ok":false,"code":"media_unsupported","reason":"El Pavilo solo admite 1080×1920 por ahora: )"
                     R"(un montaje horizontal todavía no se puede enviar.","size_bytes":)" +
                         std::to_string(std::filesystem::file_size(clip)) +
                         R"(,"duration_ms":1000,"width":1920,"height":1080,"fps":30})"
                         "\n");

    auto missing = invoke(R"({"path":")" + (dir / "no-such.mp4").string() + R"("})");
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.last_err_line, "No se pudo leer el clip exportado: No such file or directory");

    auto no_probe = invoke(R"({"path":")" + clip + R"("})", (dir / "no-tools").string());
    EXPECT_EQ(no_probe.code, 1);
    EXPECT_EQ(no_probe.last_err_line, "Falta ffprobe, así que no se puede comprobar el clip antes de enviarlo.");

    std::filesystem::remove_all(dir);
}

// save_project and open_project through the invoke host, with the dialogs
// answered by CORVANTA_DIALOG_SCRIPT and relative paths taken from the
// working folder of the process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testbed/run_process.h"

namespace fs = std::filesystem;

namespace {

using cvt::test::last_line;
using Outcome = cvt::test::ProcessResult;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the editor's invoke host in `cwd`.
Outcome invoke(const fs::path& cwd, const std::string& command, const std::string& args, const fs::path& script) {
    return cvt::test::run_process({CVT_EXE, "invoke", command, args}, {"CORVANTA_DIALOG_SCRIPT=" + script.string()},
                                  cwd);
}

}  // namespace

TEST(ProjectFileInvoke, SaveThroughTheDialogThenOpenByRelativePath) {
    fs::path dir = fs::temp_directory_path() / ("cvt-pf-invoke-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const fs::path script = dir / "dialogs.jsonl";
    std::ofstream(script) << "\"" << (dir / "sub/mio.cvtclip").string() << "\"\n";
    std::ofstream(dir / "clip.mp4") << "";

    const std::string doc =
        R"({"version":1,"source_path":"clip.mp4","image_sources":["falta.png"],"project":{"tracks":[]},)"
        R"("segments":[{"start_ms":0,"end_ms":1000}]})";
    Outcome saved = invoke(dir, "save_project", "{\"project\":" + doc + ",\"path\":null}", script);
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.out, "\"" + (dir / "sub/mio.cvtclip").string() + "\"\n");
    EXPECT_EQ(slurp(dir / "sub/mio.cvtclip").substr(0, 45), "{\n  \"version\": 1,\n  \"source_path\": \"clip.mp4\"");
    EXPECT_FALSE(fs::exists(dir / "sub/mio.cvtclip.part"));

    Outcome opened = invoke(dir, "open_project", R"({"path":"sub/mio.cvtclip"})", script);
    ASSERT_EQ(opened.code, 0) << opened.err;
    EXPECT_EQ(opened.out.rfind(R"({"path":"sub/mio.cvtclip","file":{"version":1,"source_path":"clip.mp4",)", 0), 0u)
        << opened.out;
    EXPECT_NE(opened.out.find(R"("missing":["falta.png"]})"), std::string::npos) << opened.out;

    // The script is used up: the next dialog counts as dismissed.
    Outcome cancelled = invoke(dir, "open_project", "{}", dir / "none.jsonl");
    EXPECT_EQ(cancelled.code, 0);
    EXPECT_EQ(cancelled.out, "null\n");

    Outcome empty = invoke(dir, "save_project", "{\"project\":" + doc + ",\"path\":\"\"}", script);
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(last_line(empty.err), "No se pudo guardar: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / ".cvtclip.part"));
    fs::remove_all(dir);
}

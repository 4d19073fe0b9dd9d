// save_project and open_project through the invoke host, with the dialogs
// answered by CORVANTA_DIALOG_SCRIPT and relative paths taken from the
// working folder of the process.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_process.h"
#include "platform/reserved_file.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace fs = std::filesystem;

namespace {

using cvt::test::last_line;
using cvt::test::slurp;
using ProjectOutcome = cvt::test::ProcessResult;

// Runs the editor's invoke host in `cwd`.
ProjectOutcome invoke(const fs::path& cwd, const std::string& command, const std::string& args,
                      const fs::path& script) {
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
    ProjectOutcome saved = invoke(dir, "save_project", "{\"project\":" + doc + ",\"path\":null}", script);
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.out, "\"" + (dir / "sub/mio.cvtclip").string() + "\"\n");
    EXPECT_EQ(slurp(dir / "sub/mio.cvtclip").substr(0, 45), "{\n  \"version\": 1,\n  \"source_path\": \"clip.mp4\"");
    EXPECT_FALSE(fs::exists(dir / "sub/mio.cvtclip.part"));

    ProjectOutcome opened = invoke(dir, "open_project", R"({"path":"sub/mio.cvtclip"})", script);
    ASSERT_EQ(opened.code, 0) << opened.err;
    EXPECT_EQ(opened.out.rfind(R"({"path":"sub/mio.cvtclip","file":{"version":1,"source_path":"clip.mp4",)", 0), 0u)
        << opened.out;
    EXPECT_NE(opened.out.find(R"("missing":["falta.png"]})"), std::string::npos) << opened.out;

    // The script is used up: the next dialog counts as dismissed.
    ProjectOutcome cancelled = invoke(dir, "open_project", "{}", dir / "none.jsonl");
    EXPECT_EQ(cancelled.code, 0);
    EXPECT_EQ(cancelled.out, "null\n");

    ProjectOutcome empty = invoke(dir, "save_project", "{\"project\":" + doc + ",\"path\":\"\"}", script);
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(last_line(empty.err), "No se pudo guardar: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / ".cvtclip.part"));
    fs::remove_all(dir);
}

// A save killed while it wrote leaves its temporary file; the next save of
// that project removes it, and only it: a live writer's file, another
// project's, a name of another shape and the user's own files that merely
// look like temporary names stay.
TEST(ProjectFileInvoke, TheNextSaveRemovesWhatAKilledSaveLeft) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-pf-killed-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A save that waits for its dialog forever, killed there: its number is
    // one of a save that will never finish.
    const fs::path fifo = dir / "dialogs.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string doc =
        R"({"version":1,"source_path":"clip.mp4","project":{"tracks":[]},"segments":[{"start_ms":0,"end_ms":1000}]})";
    pid_t killed = 0;
    {
        cvt::test::Proc save({CVT_EXE, "invoke", "save_project", "{\"project\":" + doc + ",\"path\":null}"},
                             {{"CORVANTA_DIALOG_SCRIPT", fifo.string()}}, dir / "killed.err");
        killed = save.pid();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        save.wait();
    }
    const fs::path target = dir / "mio.cvtclip";
    const std::string stem = target.string() + ".tmp-";
    const std::string token = "-0-5e1f0a93c2d7";
    const fs::path dead = stem + std::to_string(killed) + token + ".part";
    const fs::path live = stem + std::to_string(::getpid()) + token + ".part";
    const fs::path other = stem + std::to_string(killed) + token + ".bak";
    const fs::path another = dir / ("otro.cvtclip.tmp-" + std::to_string(killed) + token + ".part");
    const std::string k = std::to_string(killed);
    const std::vector<std::string> users = {"partida.tmp-20240815-1.mp4", "guion.tmp-20240815-2",
                                            "final.tmp-999999-1",         "ideas.tmp-2024-05.mp4",
                                            "final.tmp-" + k + "-1",      "mio.cvtclip.tmp-" + k + "-0.part"};
    // The live writer holds its file's lock, as a save at work does.
    cvt::platform::ReservedFile writing;
    ASSERT_TRUE(writing.reserve([&](unsigned) { return live; }, 0600));
    for (const auto& p : {dead, live, other, another}) std::ofstream(p) << "{\"version\":1,";
    for (const auto& name : users) std::ofstream(dir / name) << "mine";

    ProjectOutcome saved =
        invoke(dir, "save_project", "{\"project\":" + doc + ",\"path\":" + "\"mio.cvtclip\"}", dir / "none");
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"dialogs.fifo",
                                         "killed.err",
                                         "mio.cvtclip",
                                         live.filename().string(),
                                         other.filename().string(),
                                         another.filename().string()};
    expected.insert(expected.end(), users.begin(), users.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& name : users) EXPECT_EQ(slurp(dir / name), "mine") << name;
    fs::remove_all(dir);
}

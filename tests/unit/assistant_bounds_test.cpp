// Tools that never answer: the version probes, a one-shot question, winget
// and the self-test each end at their bound (shortened here), with the tool's
// whole process group gone. The stand-ins of tests/stand-ins are linked into
// a folder of the test's own, so that the tools still running can be told by
// their command line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app.h"
#include "assistant/ask_once.h"
#include "assistant/connectors.h"
#include "assistant/discovery.h"
#include "assistant/install.h"
#include "testbed/env_guard.h"
#include "support/proc_inspect.h"
#include "support/time_scale.h"
#include "testbed/read_file.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cvt::assistant::find_connector;

namespace {

// Starts tools that hang, flood or answer too much, and checks three things after each call: how
// long it took, what it reported, and that no process is left. `Scratch` makes a folder of
// programs that goes first on the PATH. Because each tool is started by a path inside that folder,
// `running_with` can find it in /proc by the folder's name. Most calls get a 300 ms bound, and the
// limits on elapsed time are stretched by `time_scale` so that a loaded machine does not fail
// them.
const fs::path kStandIns = fs::path(CVT_TESTS_DIR) / "stand-ins";

struct Scratch {
    // `bin` is initialised from `dir`, so `dir` has to be declared first. The process id keeps two
    // runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("cvt-bounds-" + std::to_string(::getpid()));
    fs::path bin = dir / "bin";
    Scratch() {
        fs::remove_all(dir);
        fs::create_directories(bin);
    }
    ~Scratch() { fs::remove_all(dir); }
    // The same program stands behind each name. It is linked, not run from its own folder, so that
    // the path on its command line lies in `bin`.
    void tool(const std::string& name) { fs::create_symlink(kStandIns / "ai" / "ai-tool", bin / name); }
    void script(const std::string& name, const std::string& body) {
        // The temporary stream closes at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so the script must be closed before anything runs
        // it.
        std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
};

// Processes whose command line names `marker`, this one aside. The scripts
// below pass their own path on to what they start, so that it shows.
int running_with(const std::string& marker) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        // Only the entries of /proc made of digits alone are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
        // A process that has ended but has not been reaped has an empty cmdline, so it does not
        // count as running.
        if (cvt::test::proc_text(entry.path() / "cmdline").find(marker) != std::string::npos) ++n;
    }
    return n;
}

// The steady clock does not jump when the system time is changed.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(AssistantBounds, VersionProbesRunAtOnceAndAHungOneIsEnded) {
    Scratch s;
    for (const char* name : {"claude", "codex", "kimi", "gemini", "ollama"}) s.tool(name);
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    // Only gemini gets the hour; the other four take the one second set below.
    EnvGuard hang("CVT_AI_VERSION_SLEEP_GEMINI", "3600");
    EnvGuard slow("CVT_AI_VERSION_SLEEP", "1");

    auto t0 = std::chrono::steady_clock::now();
    auto rows = cvt::app::assistant::list_connectors();
    // Five probes of one second each, one of them hung: the hung one's
    // bound, not the sum.
    EXPECT_LT(seconds_since(t0), 6.0 * cvt::test::time_scale());
    // Stops here on a wrong count, because the loop indexes `order` by the row number.
    ASSERT_EQ(rows.size(), 5u);
    const char* order[] = {"claude", "codex", "kimi", "gemini", "ollama"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].connector->id, order[i]);
        EXPECT_TRUE(rows[i].instalado);
        // Row 3 is gemini: it still counts as installed, since its program was found, but it has
        // no version.
        if (i == 3) {
            EXPECT_EQ(rows[i].version, std::nullopt);
        } else {
            EXPECT_EQ(rows[i].version, std::string(order[i]) + " 1.0.0 (stand-in)");
        }
    }
    EXPECT_EQ(running_with(s.bin.string()), 0);
}

TEST(AssistantBounds, AProbeThatNeverStopsPrintingIsEndedAtItsBound) {
    Scratch s;
    // `exec` puts yes in the shell's place, and "$0" hands it the script's path, which it prints
    // without end and which keeps it visible to `running_with`.
    s.script("flood", "exec yes \"$0\"");
    auto t0 = std::chrono::steady_clock::now();
    // The 300 ms need no stretching: the tool cannot finish however long it gets, so only the
    // upper limit below depends on the machine.
    EXPECT_EQ(cvt::app::assistant::ask_program_version(s.bin / "flood", 300ms), std::nullopt);
    EXPECT_LT(seconds_since(t0), 3.0 * cvt::test::time_scale());
    EXPECT_EQ(running_with(s.bin.string()), 0);
}

TEST(AssistantBounds, AOneShotQuestionThatNeverEndsFailsWithItsText) {
    Scratch s;
    s.tool("kimi");
    // A child of the tool holding the pipes goes with the group.
    s.script("gemini",
             "python3 -c 'import time; time.sleep(3600)' \"$0\" &\n"
             "exec python3 -c 'import time; time.sleep(3600)' \"$0\"");
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    // Makes the kimi link hang; gemini is the script above, which sleeps by itself.
    EnvGuard hang("CVT_AI_SLEEP", "3600");
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});
    auto resume = app.assistant_state().resume;
    for (const char* id : {"kimi", "gemini"}) {
        const auto* c = find_connector(id);
        auto t0 = std::chrono::steady_clock::now();
        auto r = cvt::app::assistant::ask_connector_once(app, *c, "S", "hola", std::nullopt, resume, 300ms);
        EXPECT_LT(seconds_since(t0), 3.0 * cvt::test::time_scale()) << id;
        ASSERT_FALSE(r) << id;
        // The message counts in whole seconds, and the 300 ms bound is told as 1, not 0.
        EXPECT_EQ(r.error(), std::string(c->nombre) + " no contestó en 1 segundo y lo he parado");
        // Counted right after the call returns, with no grace period: the group has to be gone by
        // then.
        EXPECT_EQ(running_with(s.bin.string()), 0) << id;
    }
}

TEST(AssistantBounds, AStoppedQuestionEndsWithItsGroupAndItsOwnText) {
    Scratch s;
    s.tool("kimi");
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    EnvGuard hang("CVT_AI_HANG", "hola");
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});
    auto stop = std::make_shared<cvt::app::assistant::StopSlot>();
    std::thread stopper([&] {
        // The tool and the helper it started, both waiting.
        const auto until = std::chrono::steady_clock::now() + 30s;
        // Stopping only once both processes are seen makes the final count a test of the whole
        // group. The 30 s limit keeps this loop from running on if the tool does not start.
        while (running_with(s.bin.string()) < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(stop->stop());
    });
    // With ten minutes as the bound, an early end can only come from the stop, and the error text
    // below tells the two apart.
    auto r = cvt::app::assistant::ask_connector_once(app, *find_connector("kimi"), "S", "hola", std::nullopt,
                                                     app.assistant_state().resume, 10min, stop);
    // Joined before the ASSERT, which returns from the test when it fails: destroying a thread
    // that is still joinable would end the whole test program.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cvt::app::assistant::kStoppedText);
    EXPECT_EQ(running_with(s.bin.string()), 0);
    // Nothing running: a stop changes nothing but is remembered for a start.
    EXPECT_FALSE(std::make_shared<cvt::app::assistant::StopSlot>()->stop());
}

TEST(AssistantBounds, TheQuestionBoundCanBeShortenedForTests) {
    struct Case {
        const char* value;
        cvt::app::assistant::Bound bound;
    } cases[] = {{"2", 2s}, {"", 10min}, {"0", 10min}, {"2x", 10min}, {"-3", 10min}};
    // Only a whole positive number is taken: "2" gives 2 s, while "2x" is not cut down to 2 but
    // falls back to ten minutes, as zero and negative values do.
    for (const auto& c : cases) {
        EnvGuard bound("CORVANTA_ASSISTANT_BOUND_SECONDS", c.value);
        EXPECT_EQ(cvt::app::assistant::one_shot_bound(), c.bound) << c.value;
    }
}

TEST(AssistantBounds, AOneShotAnswerPastTheCapIsRefused) {
    Scratch s;
    // Prints 70,000,000 letters x and exits by itself, so it is the amount of output and not the
    // time that is tested.
    s.script("kimi", "head -c 70000000 /dev/zero | tr '\\0' x");
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});
    auto r = cvt::app::assistant::ask_connector_once(app, *find_connector("kimi"), "S", "hola", std::nullopt,
                                                     app.assistant_state().resume);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Kimi contestó algo que no se entiende");
}

TEST(AssistantBounds, WingetPastItsBoundCountsAsFailedWithCodeMinusOne) {
    Scratch s;
    fs::create_symlink(kStandIns / "winget" / "winget", s.bin / "winget");
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    EnvGuard hang("CVT_WINGET_SLEEP", "3600");
    // The id is dereferenced unchecked below, which holds for kimi because its row has one.
    const auto* kimi = find_connector("kimi");
    auto t0 = std::chrono::steady_clock::now();
    auto r = cvt::app::assistant::install_connector(*kimi->winget_id, *kimi, 300ms);
    EXPECT_LT(seconds_since(t0), 3.0 * cvt::test::time_scale());
    ASSERT_FALSE(r);
    // A winget that was stopped has no exit code of its own to report, so the message shows -1.
    EXPECT_EQ(r.error(), "winget no pudo instalar MoonshotAI.KimiCLI y no dijo por qué (código -1)");
    EXPECT_EQ(running_with(s.bin.string()), 0);
}

TEST(AssistantBounds, SelftestRecordsAProgramThatDoesNotAnswer) {
    Scratch s;
    // Two ways of not answering: claude stays silent for an hour, kimi prints without end.
    s.tool("claude");
    s.script("kimi", "exec yes \"$0\"");  // prints without end, never exits
    EnvGuard path("PATH", s.bin.string() + ":/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", (s.dir / "data").string());
    EnvGuard hang("CVT_AI_SLEEP", "3600");
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});
    for (const char* id : {"claude", "kimi"}) {
        auto steps = cvt::app::assistant::selftest_connector(app, *find_connector(id), 300ms);
        // Calling `back()` on an empty vector is undefined, so this has to stop the test first.
        ASSERT_FALSE(steps.empty()) << id;
        EXPECT_EQ(steps.back().paso, "Recibir la respuesta") << id;
        EXPECT_FALSE(steps.back().bien) << id;
        // The text speaks of two minutes even with the 300 ms passed here.
        EXPECT_EQ(steps.back().detalle, "No contestó en 2 minutos.") << id;
        EXPECT_EQ(running_with(s.bin.string()), 0) << id;
    }
}

}  // namespace

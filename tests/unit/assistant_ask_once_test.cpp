// The codex thread carried from one question to the next within one run of
// the program, with the stand-in tools of tests/stand-ins/ai on the PATH.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app.h"
#include "commands.h"
#include "json/value.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;

namespace {

std::string ask(cvt::app::App& app, const std::string& connector, const std::string& text) {
    auto v =
        cvt::json::parse("{\"connectorId\":\"" + connector + "\",\"systemPrompt\":\"S\",\"texto\":\"" + text + "\"}");
    cvt::app::Args args("assistant_ask_once", *v);
    auto a = cvt::app::cmd::assistant_ask_once(app, args);
    return a ? *a : "ERR " + a.error();
}

// A null `thread` leaves out the thread.started line and a null `text` the answer line.
std::string codex_out(const char* thread, const char* text) {
    std::string s;
    if (thread) s += std::string("{\"type\":\"thread.started\",\"thread_id\":\"") + thread + "\"}\n";
    if (text)
        s += std::string("{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"") + text +
             "\"}}\n";
    return s;
}

TEST(AssistantAskOnce, CodexResumesItsLastThread) {
    fs::path scratch = fs::temp_directory_path() / ("cvt-resume-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    EnvGuard path("PATH", std::string(CVT_TESTS_DIR) + "/stand-ins/ai:/usr/bin:/bin");
    EnvGuard data("XDG_DATA_HOME", scratch.string());
    EnvGuard log("CVT_AI_LOG", (scratch / "log").string());
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});

    struct Step {
        const char* connector;
        std::string out;
        const char* answer;
        std::vector<std::string> args;
        const char* stdin_text;
    };
    const std::vector<std::string> fresh{
        "exec", "--json", "--color", "never", "--sandbox", "read-only", "--ignore-user-config"};
    // The thread id is the last argument. A resumed question sends its bare text, while a fresh
    // one has the system prompt "S" and a separator before it.
    auto resume = [](const char* t) {
        return std::vector<std::string>{"exec", "resume", "--json", "--ignore-user-config", t};
    };
    // Step 0 records t1. Step 1 names no thread, so t1 stays and step 3 resumes it, not gemini's
    // g1. Step 3 then names t2, which step 4 resumes.
    const Step steps[] = {
        {"codex", codex_out("t1", "hola"), "\"hola\"", fresh, "S\n\n---\n\nuno"},
        {"codex", codex_out(nullptr, "sigo"), "\"sigo\"", resume("t1"), "dos"},
        // Only codex questions resume; the record stays for the next one.
        {"gemini", codex_out("g1", "x"), nullptr, {}, "S\n\n---\n\ntres"},
        // A thread without an answer still replaces the record.
        {"codex", codex_out("t2", nullptr), "ERR ChatGPT no dejó ninguna respuesta", resume("t1"), "cuatro"},
        {"codex", codex_out(nullptr, "fin"), "\"fin\"", resume("t2"), "cinco"},
    };
    const char* texts[] = {"uno", "dos", "tres", "cuatro", "cinco"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EnvGuard out("CVT_AI_STDOUT", steps[i].out);
        auto answer = ask(app, steps[i].connector, texts[i]);
        if (steps[i].answer) {
            EXPECT_EQ(answer, steps[i].answer) << i;
        }
    }
    std::ifstream in(scratch / "log");
    std::size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        auto v = cvt::json::parse(line);
        // The index is checked before `steps[i]` is read, since the log could hold more runs than
        // the table.
        ASSERT_TRUE(v && i < std::size(steps)) << line;
        std::vector<std::string> args;
        for (const auto& a : v->find("args")->items()) args.push_back(a.as_string());
        EXPECT_EQ(args, steps[i].args) << i;
        EXPECT_EQ(v->find("stdin")->as_string(), steps[i].stdin_text) << i;
    }
    // Catches a log with too few lines, which the loop alone would let pass.
    EXPECT_EQ(i, std::size(steps));

    // A tool that leaves without reading its message: the question fails
    // instead of waiting on a full pipe.
    EnvGuard ignore("CVT_AI_IGNORE_STDIN", "1");
    // 1 << 20 is 1 MiB, more than a Linux pipe holds by default (64 KiB), so the write cannot
    // finish unless the tool reads.
    auto answer = ask(app, "gemini", std::string(1 << 20, 'x'));
    EXPECT_EQ(answer.rfind("ERR No se pudo enviar: ", 0), 0u) << answer.substr(0, 200);
    fs::remove_all(scratch);
}

}  // namespace

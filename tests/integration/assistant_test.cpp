// The assistant's connectors and one-shot questions through the real
// executable, with stand-ins of the AI tools (tests/stand-ins/ai) first on
// the PATH: the tools themselves cannot run on this machine.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "support/private_tree.h"
#include "support/proc_inspect.h"
#include "config.h"
#include "host_process.h"
#include "json/value.h"

namespace fs = std::filesystem;

namespace cvt {
namespace {

const std::string kTools = std::string(CVT_TESTS_DIR) + "/stand-ins/ai";
// Used alone as the PATH, this plays a machine without the tools. It relies on none of them being
// installed in these two folders.
const std::string kSystemPath = "/usr/bin:/bin";

// One test's private surroundings. Each call starts a new process of the executable, so what
// carries over from one call to the next is what lies in the scratch folder and in env. The
// scratch member must stay first, because the initializers of the others are built from it.
struct Host {
    fs::path scratch = test::fresh_dir("assistant");
    fs::path data = scratch / "data";
    fs::path profile = data / std::string(app::config::kIdentifier);
    fs::path log = scratch / "tools.log";
    // Handed to each process that invoke starts, so a test changes an entry and the next call sees
    // it. The data and log paths here must match the members above, where the tests look for the
    // results.
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", (scratch / "data").string()},
                                           {"PATH", kTools + ":" + kSystemPath},
                                           {"CVT_AI_LOG", (scratch / "tools.log").string()}};
    // Runs also when a failed ASSERT leaves the test early, so no scratch folder stays behind.
    ~Host() { fs::remove_all(scratch); }

    test::ProcessResult invoke(const std::string& command, const std::string& args) {
        return test::run({CVT_EXE, "invoke", command, args}, env, scratch);
    }
    // Asks one question and folds the result into a single string. Success gives the printed JSON,
    // quotes included, such as "Hola" in its quotes; failure gives "ERR " and the last line of
    // error output. The arguments are pasted into the JSON unescaped, so a newline must be passed
    // as a backslash and an n, and a bare quote would break the request.
    std::string ask(const std::string& connector, const std::string& system, const std::string& user_text) {
        std::string args = "{\"connectorId\":\"" + connector + "\",\"systemPrompt\":\"" + system + "\",\"texto\":\"" +
                           user_text + "\"}";
        auto r = invoke("assistant_ask_once", args);
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return r.code == 0 ? out : "ERR " + test::last_line(r.err);
    }
    // The runs of the tools, one JSON record each.
    std::vector<json::Value> runs() const {
        // The log grows over the Host's whole life, so indexes follow the order of the runs. With
        // no log file yet the list is empty, and a line that does not parse fails the test but is
        // left out.
        std::vector<json::Value> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            auto v = json::parse(line);
            EXPECT_TRUE(v) << line;
            if (v) out.push_back(*v);
        }
        return out;
    }
};

std::vector<std::string> strings(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.items()) out.push_back(v.as_string());
    return out;
}

TEST(AssistantConnectors, FoundProbedAndMissing) {
    Host h;
    auto found = h.invoke("assistant_connectors", "{}");
    ASSERT_EQ(found.code, 0) << found.err;
    auto rows = json::parse(found.out);
    // Fatal, because the loop would pass without checking a thing on an empty list.
    ASSERT_TRUE(rows && rows->items().size() == 5) << found.out;
    for (const auto& r : rows->items()) {
        EXPECT_TRUE(r.find("instalado")->as_bool()) << found.out;
        EXPECT_TRUE(r.find("responde")->as_bool()) << found.out;
        EXPECT_EQ(r.find("version")->as_string(), r.find("id")->as_string() + " 1.0.0 (stand-in)");
    }

    // The tool is still found on the PATH but its version probe now fails, so it counts as
    // installed, not responding, and with a null version.
    h.env["CVT_AI_VERSION_EXIT"] = "1";
    auto broken = json::parse(h.invoke("assistant_connectors", "{}").out);
    ASSERT_TRUE(broken);
    const auto& claude = broken->items()[0];
    EXPECT_TRUE(claude.find("instalado")->as_bool());
    EXPECT_FALSE(claude.find("responde")->as_bool());
    EXPECT_TRUE(claude.find("version")->is_null());

    h.env["PATH"] = kSystemPath;
    auto none = json::parse(h.invoke("assistant_connectors", "{}").out);
    ASSERT_TRUE(none);
    for (const auto& r : none->items()) EXPECT_FALSE(r.find("instalado")->as_bool());
}

// Four questions share one Host, so the log ends with four records in the order claude, kimi,
// gemini, codex. Each connector has its own way of passing the instructions and the question, and
// its own way of reading the answer.
TEST(AssistantAskOnce, EachToolGetsItsArgumentsAndMessage) {
    Host h;
    const std::string system_file = (h.profile / "asistente-sistema.txt").string();

    h.env["CVT_AI_STDOUT"] = "{\"result\":\"Hola\"}";
    // The doubled backslash puts a JSON escape in the request; the tool must receive a real
    // newline, as the check of its stdin below shows.
    EXPECT_EQ(h.ask("claude", "Eres un editor", "Hola\\n¿qué tal?"), "\"Hola\"");
    // Plain text is the answer here, with the blanks around it trimmed.
    h.env["CVT_AI_STDOUT"] = "  respuesta de kimi \n";
    EXPECT_EQ(h.ask("kimi", "A", "B"), "\"respuesta de kimi\"");
    // A tool that prints nothing and exits with 0 gives an empty answer, not an error.
    h.env["CVT_AI_STDOUT"] = "";
    EXPECT_EQ(h.ask("gemini", "A", "B"), "\"\"");
    // The output is one JSON event per line; the answer is the text of the agent_message item, and
    // the thread event adds nothing to it.
    h.env["CVT_AI_STDOUT"] =
        "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n"
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"hola\"}}\n";
    EXPECT_EQ(h.ask("codex", "A", "B"), "\"hola\"");

    auto runs = h.runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].find("tool")->as_string(), "claude");
    // The instructions travel by file, so just the question is left for stdin.
    EXPECT_EQ(strings(*runs[0].find("args")),
              (std::vector<std::string>{"--print", "--output-format", "json", "--system-prompt-file", system_file,
                                        "--safe-mode", "--disallowedTools",
                                        "Bash,Edit,Write,Read,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,"
                                        "TodoWrite"}));
    EXPECT_EQ(runs[0].find("stdin")->as_string(), "Hola\n¿qué tal?");
    // Instructions and question are joined by a "---" line into a single argument, and the stdin
    // record is null.
    EXPECT_EQ(strings(*runs[1].find("args")), (std::vector<std::string>{"-p", "A\n\n---\n\nB"}));
    EXPECT_TRUE(runs[1].find("stdin")->is_null());
    // The same joined text as above, but sent on stdin with no arguments at all.
    EXPECT_EQ(strings(*runs[2].find("args")), std::vector<std::string>{});
    EXPECT_EQ(runs[2].find("stdin")->as_string(), "A\n\n---\n\nB");
    EXPECT_EQ(strings(*runs[3].find("args")),
              (std::vector<std::string>{"exec", "--json", "--color", "never", "--sandbox", "read-only",
                                        "--ignore-user-config"}));
    // The instruction file holds the last question's instructions.
    EXPECT_EQ(test::slurp(system_file), "A");
    // The chats made the data folder; it and what they left are the owner's alone.
    EXPECT_EQ(test::loose_modes(h.profile), std::vector<std::string>{});
}

TEST(AssistantAskOnce, FailuresAreTheUsersSentences) {
    Host h;
    // Planted as if left by an earlier question. The check after the first ask shows that it is
    // removed even when the tool fails, so an old answer cannot be taken for a new one.
    const fs::path answer_file = h.profile / "asistente-respuesta.txt";
    fs::create_directories(answer_file.parent_path());
    std::ofstream(answer_file) << "respuesta vieja";

    // Error lines are trimmed, blank ones are dropped and standard output comes last: a, b, c, d
    // and x become "b · c · d · x", with the oldest line lost.
    h.env["CVT_AI_EXIT"] = "2";
    h.env["CVT_AI_STDERR"] = "a\n\n  b  \nc\nd\n";
    h.env["CVT_AI_STDOUT"] = "x\n";
    EXPECT_EQ(h.ask("kimi", "A", "B"), "ERR Kimi: b · c · d · x");
    EXPECT_FALSE(fs::exists(answer_file));
    h.env["CVT_AI_STDERR"] = "";
    h.env["CVT_AI_STDOUT"] = "";
    h.env["CVT_AI_EXIT"] = "1";
    EXPECT_EQ(h.ask("gemini", "A", "B"), "ERR Gemini falló sin decir por qué");
    // From here the tool exits with 0, so the failure must come from reading its output: first
    // text that is not JSON, then events with no agent message among them.
    h.env["CVT_AI_EXIT"] = "0";
    h.env["CVT_AI_STDOUT"] = "no es JSON";
    EXPECT_EQ(h.ask("claude", "A", "B"), "ERR Claude contestó algo que no se entiende");
    h.env["CVT_AI_STDOUT"] = "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n";
    EXPECT_EQ(h.ask("codex", "A", "B"), "ERR ChatGPT no dejó ninguna respuesta");

    EXPECT_EQ(h.ask("ollama", "instrucciones", "B"), "ERR Modelo local no sabe contestar todavía");
    // The instructions are written before the connector turns out to have no way to ask, so the
    // file is there although no tool ran.
    EXPECT_EQ(test::slurp(h.profile / "asistente-sistema.txt"), "instrucciones");
    // Connector ids are matched with their case: "claude" is known, "Claude" is not.
    EXPECT_EQ(h.ask("Claude", "A", "B"), "ERR No conozco «Claude»");

    h.env["PATH"] = kSystemPath;
    EXPECT_EQ(h.ask("claude", "A", "B"), "ERR Claude no está instalado");
    EXPECT_EQ(h.runs().size(), 4u);  // neither ollama nor the missing tool ran

    // Written out by hand because ask always sends all three keys, and here systemPrompt has to be
    // absent.
    auto missing = h.invoke("assistant_ask_once", R"({"connectorId":"kimi","texto":"B"})");
    EXPECT_EQ(test::last_line(missing.err),
              "invalid args `systemPrompt` for command `assistant_ask_once`: "
              "command assistant_ask_once missing required key systemPrompt");
}

// The host ends right after opening: the program goes with it, and the
// readers, still running, must not reach the application being torn down.
TEST(AssistantOpen, HostThatEndsTakesTheConversationWithIt) {
    Host h;
    // Repeated because a race during teardown depends on timing and may not show in a single run.
    for (int i = 0; i < 3; ++i) {
        auto r = h.invoke("assistant_open", R"({"connectorId":"claude","systemPrompt":"S"})");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "null\n");
        // Sanitizer builds put this word in their reports, so a memory or thread error fails the
        // test even if the exit code is 0.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

// A keeper someone killed (a user, the out-of-memory killer) is reaped and
// replaced at once, so a kill -9 of the editor right after still ends what
// its children started: the tool's helper has no parent-death signal.
TEST(AssistantAskOnce, AKilledEditorLeavesNothingRunningAlsoAfterItsKeeperWasKilled) {
    Host h;
    h.env["CVT_AI_HANG"] = "hola";
    // Started without waiting for its end, unlike Host::invoke, because the test needs the pid of
    // a living editor and its children.
    test::Proc editor(
        {CVT_EXE, "invoke", "assistant_ask_once", R"({"connectorId":"kimi","systemPrompt":"S","texto":"hola"})"}, h.env,
        h.scratch / "err.txt");
    ASSERT_GT(editor.pid(), 0);
    std::string editor_name;  // read once it runs the program, not a copy of this one
    // A keeper is a child bearing the editor's own process name. The name read from /proc ends in
    // a newline, hence the one added for the comparison. Until editor_name is filled in, nothing
    // matches.
    auto keepers = [&] {
        std::vector<pid_t> out;
        for (const auto& c : test::children_of(editor.pid()))
            if (c.name + "\n" == editor_name) out.push_back(c.pid);
        return out;
    };
    // The tool waits with the helper it started.
    auto helper_runs = [&] {
        for (const auto& tool : test::children_named(editor.pid(), "kimi"))
            if (!test::children_named(tool, "python3").empty()) return true;
        return false;
    };
    // A generous limit for starting three processes in a row; the loop leaves as soon as the
    // helper is seen.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!helper_runs() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(helper_runs()) << test::slurp(h.scratch / "err.txt");
    // The helper is running, so the editor has long since become its own program and this name is
    // final.
    editor_name = test::proc_text(editor.pid(), "comm");
    const auto first = keepers();
    // Fatal, since the next line signals first[0] and needs exactly one keeper to pick from.
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(::kill(first[0], SIGKILL), 0);
    // Reaped and replaced at once, not at the editor's next child.
    until = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(5));
    auto now = keepers();
    // Waits for exactly one keeper with a new pid. A moment with none, or with the old one still
    // listed, just means another look 10 ms later.
    while (!(now.size() == 1 && now[0] != first[0]) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = keepers();
    }
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first[0]);
    // A process that was killed but not reaped would still show a zombie state here, so 0 tells
    // that its entry is gone.
    EXPECT_EQ(test::proc_state(first[0]), 0) << "the killed keeper is reaped";

    // Listed before the kill: once the editor is dead its children get another parent and can no
    // longer be found through it. The list includes the new keeper.
    const auto started = test::descendants_of(editor.pid());
    ASSERT_EQ(::kill(editor.pid(), SIGKILL), 0);
    // Reaps the editor, which is a child of this test, before its descendants are watched.
    editor.wait();
    for (const auto& d : started)
        EXPECT_TRUE(test::ends_soon(d.pid, std::chrono::seconds(10))) << d.name << " " << d.pid;
}

const std::string kWinget = std::string(CVT_TESTS_DIR) + "/stand-ins/winget";

// Folds a result the way Host::ask does, for commands that take other arguments.
std::string answer_of(const test::ProcessResult& r) {
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return r.code == 0 ? out : "ERR " + test::last_line(r.err);
}

// Success is judged by looking for the tool after winget ran, not by the exit code alone. With
// exit code 1 and claude in place the answer is "Claude listo"; with no failure but no claude to
// be found it just says that the package was installed.
TEST(AssistantInstall, WingetThenLookAgain) {
    struct {
        const char* connector;
        std::map<std::string, std::string> env;
        // For a failed install, the last three non-blank error lines are shown, so a, b, c, d, e
        // gives "c · d · e" and standard output is left out. Standard output is used when the
        // error text is blank, and the exit code when both are empty.
        const char* answer;
    } cases[] = {
        {"gemini", {}, "ERR Hay que instalarlo a mano: necesita Node."},
        {"claude",
         {{"CVT_WINGET_EXIT", "1"}, {"CVT_WINGET_INSTALL", "claude"}},
         "\"Claude listo: claude 1.0.0 (stand-in)\""},
        // Found but not answering is a failure the panel shows.
        {"claude",
         {{"CVT_WINGET_INSTALL", "claude"}, {"CVT_AI_VERSION_EXIT", "3"}},
         "ERR Claude esta instalado pero no arranca. Prueba a reinstalarlo desde una terminal: winget install --id "
         "Anthropic.ClaudeCode --exact"},
        {"claude", {}, "\"Anthropic.ClaudeCode instalado\""},
        {"kimi",
         {{"CVT_WINGET_EXIT", "1"}, {"CVT_WINGET_STDERR", "a\nb\n\n  c  \nd\ne\n"}, {"CVT_WINGET_STDOUT", "x"}},
         "ERR winget no pudo instalar MoonshotAI.KimiCLI: c · d · e"},
        {"kimi",
         {{"CVT_WINGET_EXIT", "1"}, {"CVT_WINGET_STDERR", " \n"}, {"CVT_WINGET_STDOUT", "sin red\n"}},
         "ERR winget no pudo instalar MoonshotAI.KimiCLI: sin red"},
        {"kimi",
         {{"CVT_WINGET_EXIT", "255"}},
         "ERR winget no pudo instalar MoonshotAI.KimiCLI y no dijo por qué (código 255)"},
        {"Kimi", {}, "ERR No conozco «Kimi»"},
    };
    for (const auto& c : cases) {
        Host h;
        h.env["PATH"] = kWinget + ":" + kSystemPath;
        h.env["CVT_WINGET_LOG"] = (h.scratch / "winget.log").string();
        // Applied last, so a case can override whatever was set above.
        for (const auto& [k, v] : c.env) h.env[k] = v;
        EXPECT_EQ(answer_of(h.invoke("assistant_install", std::string("{\"connectorId\":\"") + c.connector + "\"}")),
                  c.answer)
            << c.connector;
        // Reads as empty when winget never made its log, which is what the cases refused
        // beforehand expect.
        auto log = test::slurp(h.scratch / "winget.log");
        // Turned into a std::string because comparing two char pointers would compare addresses,
        // not text.
        if (std::string(c.connector) == "claude") {
            EXPECT_EQ(log,
                      "[\"install\", \"--id\", \"Anthropic.ClaudeCode\", \"--exact\", \"--silent\", "
                      "\"--accept-package-agreements\", \"--accept-source-agreements\", "
                      "\"--disable-interactivity\"]\n");
        } else if (std::string(c.connector) != "kimi") {
            EXPECT_EQ(log, "") << c.connector;  // winget never ran
        }
    }
    // Without winget nothing runs: the user is told what to do by hand.
    Host h;
    h.env["PATH"] = kSystemPath;
    EXPECT_EQ(answer_of(h.invoke("assistant_install", R"({"connectorId":"claude"})")),
              "ERR Claude se instala a mano en este sistema: instálalo para que «claude» esté en el PATH y vuelve a "
              "abrir el asistente para verlo listo.");
    EXPECT_EQ(answer_of(h.invoke("assistant_install", R"({"connectorId":"ollama"})")),
              "ERR Modelo local se instala a mano en este sistema: instálalo para que «ollama» esté en el PATH y "
              "vuelve a abrir el asistente para verlo listo.");
}

// One reported step, named after the keys of the JSON. The time is left out because it changes
// from run to run and could not be compared.
struct Step {
    std::string paso;
    bool bien;
    std::string detalle;
    bool operator==(const Step&) const = default;
};
// Lets a failed comparison print the step readably. It has to be in the same namespace as Step for
// the test library to find it.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.paso << ", " << s.bien << ", " << s.detalle << "}";
}

std::vector<Step> selftest(Host& h, const std::string& connector) {
    auto r = h.invoke("assistant_selftest", "{\"connectorId\":\"" + connector + "\"}");
    // A failed step is part of a normal report, so the command still exits with 0.
    EXPECT_EQ(r.code, 0) << r.err;
    auto v = json::parse(r.out);
    std::vector<Step> out;
    // An empty list makes the caller's comparison fail instead of reading a value that is not
    // there.
    if (!v) return out;
    std::uint64_t last_ms = 0;
    for (const auto& s : v->items()) {
        EXPECT_EQ(s.members().size(), 4u);
        // Times may repeat but must not go down from one step to the next.
        EXPECT_GE(s.find("ms")->as_uint(), last_ms);
        last_ms = s.find("ms")->as_uint();
        out.push_back({s.find("paso")->as_string(), s.find("bien")->as_bool(), s.find("detalle")->as_string()});
    }
    return out;
}

TEST(AssistantSelftest, StepsUpToTheFirstFailure) {
    const std::string tool = kTools + "/";
    {
        Host h;
        h.env["PATH"] = kSystemPath;
        // A missing program ends the report after one step, and the detail lists the names looked
        // for in their order.
        EXPECT_EQ(selftest(h, "claude"),
                  (std::vector<Step>{{"Encontrar el programa", false,
                                      "No está en el PATH. Se buscó: claude.cmd, claude.exe, claude"}}));
    }
    {
        Host h;
        h.env["CVT_AI_STDOUT"] = "ok\n";
        // The full path for a tool that takes its question on stdin: six steps, including the one
        // that sends it.
        EXPECT_EQ(
            selftest(h, "claude"),
            (std::vector<Step>{{"Encontrar el programa", true, tool + "claude"},
                               {"Preguntarle la versión", true, "claude 1.0.0 (stand-in)"},
                               {"Preparar las instrucciones", true, (h.profile / "asistente-sistema.txt").string()},
                               {"Arrancar el programa", true, "arrancó"},
                               {"Enviarle la pregunta", true, "enviada"},
                               {"Recibir la respuesta", true, "ok"}}));
        // The first record is already the question, so the version probe before it leaves none in
        // the log.
        EXPECT_EQ(h.runs()[0].find("stdin")->as_string(), "Di ok");
        EXPECT_EQ(test::slurp(h.profile / "asistente-sistema.txt"), "Responde exactamente con la palabra: ok");
    }
    {
        // The question as an argument: no send step. The version fails,
        // the question still goes; an answer only on error output fails.
        Host h;
        h.env["CVT_AI_VERSION_EXIT"] = "1";
        h.env["CVT_AI_STDERR"] = "  sin sesión  \n";
        h.env["CVT_AI_EXIT"] = "1";
        EXPECT_EQ(
            selftest(h, "kimi"),
            (std::vector<Step>{{"Encontrar el programa", true, tool + "kimi"},
                               {"Preguntarle la versión", false, "No contestó. Puede que no arranque en este equipo."},
                               {"Preparar las instrucciones", true, (h.profile / "asistente-sistema.txt").string()},
                               {"Arrancar el programa", true, "arrancó"},
                               {"Recibir la respuesta", false, "sin sesión"}}));
        // Here the two texts are joined by a blank line alone, without the "---" that a normal
        // question uses.
        EXPECT_EQ(strings(*h.runs()[0].find("args")),
                  (std::vector<std::string>{"-p", "Responde exactamente con la palabra: ok\n\nDi ok"}));
    }
    {
        Host h;
        std::string many;
        // Each "á" takes two bytes in UTF-8, so the output is 300 characters but 600 bytes long.
        for (int i = 0; i < 300; ++i) many += "á";
        h.env["CVT_AI_STDOUT"] = many;
        auto steps = selftest(h, "gemini");
        ASSERT_EQ(steps.size(), 6u);
        // The detail is cut to 240 characters: 480 bytes at two bytes each. A limit counted in
        // bytes would give another length and could split a letter.
        EXPECT_EQ(steps[5], (Step{"Recibir la respuesta", true, many.substr(0, 480)}));
        EXPECT_EQ(h.runs()[0].find("stdin")->as_string(), "Responde exactamente con la palabra: ok\n\nDi ok");
    }
    {
        Host h;
        auto steps = selftest(h, "ollama");
        ASSERT_EQ(steps.size(), 4u);
        // The report stops at the fourth step because this connector has no one-pass mode, so no
        // program is started for the question.
        EXPECT_EQ(steps[3], (Step{"Saber cómo preguntarle", false, "Sin modo de una pasada"}));
        // Exit code 0 with no output is a failure here, although a normal question to gemini
        // accepts an empty answer.
        EXPECT_EQ(selftest(h, "codex").back(),
                  (Step{"Recibir la respuesta", false, "No contestó nada, y tampoco dio un error."}));
    }
    {
        // A data folder that cannot be made.
        Host h;
        // A regular file stands where a parent folder is needed, so making the data folder fails
        // whatever rights the user running the tests has.
        std::ofstream(h.scratch / "file") << "x";
        h.env["XDG_DATA_HOME"] = (h.scratch / "file" / "data").string();
        auto steps = selftest(h, "claude");
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[2].paso, "Preparar las instrucciones");
        EXPECT_FALSE(steps[2].bien);
        // Checks just the beginning, since the rest is the reason for the failure and may differ
        // between systems.
        EXPECT_EQ(steps[2].detalle.rfind("No se pudo crear el perfil: ", 0), 0u) << steps[2].detalle;
    }
    Host h;
    // An unknown id makes the command itself fail, so there is no list of steps and the helper
    // above, which expects exit code 0, cannot be used.
    EXPECT_EQ(answer_of(h.invoke("assistant_selftest", R"({"connectorId":"nadie"})")), "ERR No conozco «nadie»");
}

}  // namespace
}  // namespace cvt

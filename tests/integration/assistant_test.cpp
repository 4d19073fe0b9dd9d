// The assistant's connectors and one-shot questions through the real
// executable, with stand-ins of the AI tools (tests/stand-ins/ai) first on
// the PATH: the tools themselves cannot run on this machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "config.h"
#include "host_process.h"
#include "json/value.h"

namespace fs = std::filesystem;

namespace cvt {
namespace {

const std::string kTools = std::string(CVT_TESTS_DIR) + "/stand-ins/ai";
const std::string kSystemPath = "/usr/bin:/bin";

struct Host {
    fs::path scratch = test::fresh_dir("assistant");
    fs::path data = scratch / "data";
    fs::path profile = data / std::string(app::config::kIdentifier);
    fs::path log = scratch / "tools.log";
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", (scratch / "data").string()},
                                           {"PATH", kTools + ":" + kSystemPath},
                                           {"CVT_AI_LOG", (scratch / "tools.log").string()}};
    ~Host() { fs::remove_all(scratch); }

    test::RunResult invoke(const std::string& command, const std::string& args) {
        return test::run({CVT_EXE, "invoke", command, args}, env, scratch);
    }
    std::string ask(const std::string& connector, const std::string& system, const std::string& texto) {
        std::string args = "{\"connectorId\":\"" + connector + "\",\"systemPrompt\":\"" + system +
                           "\",\"texto\":\"" + texto + "\"}";
        auto r = invoke("assistant_ask_once", args);
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return r.code == 0 ? out : "ERR " + test::last_line(r.err);
    }
    // The runs of the tools, one JSON record each.
    std::vector<json::Value> runs() const {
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
    ASSERT_TRUE(rows && rows->items().size() == 5) << found.out;
    for (const auto& r : rows->items()) {
        EXPECT_TRUE(r.find("instalado")->as_bool()) << found.out;
        EXPECT_TRUE(r.find("responde")->as_bool()) << found.out;
        EXPECT_EQ(r.find("version")->as_string(), r.find("id")->as_string() + " 1.0.0 (stand-in)");
    }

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

TEST(AssistantAskOnce, EachToolGetsItsArgumentsAndMessage) {
    Host h;
    const std::string system_file = (h.profile / "asistente-sistema.txt").string();

    h.env["CVT_AI_STDOUT"] = "{\"result\":\"Hola\"}";
    EXPECT_EQ(h.ask("claude", "Eres un editor", "Hola\\n¿qué tal?"), "\"Hola\"");
    h.env["CVT_AI_STDOUT"] = "  respuesta de kimi \n";
    EXPECT_EQ(h.ask("kimi", "A", "B"), "\"respuesta de kimi\"");
    h.env["CVT_AI_STDOUT"] = "";
    EXPECT_EQ(h.ask("gemini", "A", "B"), "\"\"");
    h.env["CVT_AI_STDOUT"] = "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n"
                             "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"hola\"}}\n";
    EXPECT_EQ(h.ask("codex", "A", "B"), "\"hola\"");

    auto runs = h.runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].find("tool")->as_string(), "claude");
    EXPECT_EQ(strings(*runs[0].find("args")),
              (std::vector<std::string>{"--print", "--output-format", "json", "--system-prompt-file", system_file,
                                        "--safe-mode", "--disallowedTools",
                                        "Bash,Edit,Write,Read,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,"
                                        "TodoWrite"}));
    EXPECT_EQ(runs[0].find("stdin")->as_string(), "Hola\n¿qué tal?");
    EXPECT_EQ(strings(*runs[1].find("args")), (std::vector<std::string>{"-p", "A\n\n---\n\nB"}));
    EXPECT_TRUE(runs[1].find("stdin")->is_null());
    EXPECT_EQ(strings(*runs[2].find("args")), std::vector<std::string>{});
    EXPECT_EQ(runs[2].find("stdin")->as_string(), "A\n\n---\n\nB");
    EXPECT_EQ(strings(*runs[3].find("args")),
              (std::vector<std::string>{"exec", "--json", "--color", "never", "--sandbox", "read-only",
                                        "--ignore-user-config"}));
    // The instruction file holds the last question's instructions.
    EXPECT_EQ(test::slurp(system_file), "A");
}

TEST(AssistantAskOnce, FailuresAreTheUsersSentences) {
    Host h;
    const fs::path answer_file = h.profile / "asistente-respuesta.txt";
    fs::create_directories(answer_file.parent_path());
    std::ofstream(answer_file) << "respuesta vieja";

    h.env["CVT_AI_EXIT"] = "2";
    h.env["CVT_AI_STDERR"] = "a\n\n  b  \nc\nd\n";
    h.env["CVT_AI_STDOUT"] = "x\n";
    EXPECT_EQ(h.ask("kimi", "A", "B"), "ERR Kimi: b · c · d · x");
    EXPECT_FALSE(fs::exists(answer_file));
    h.env["CVT_AI_STDERR"] = "";
    h.env["CVT_AI_STDOUT"] = "";
    h.env["CVT_AI_EXIT"] = "1";
    EXPECT_EQ(h.ask("gemini", "A", "B"), "ERR Gemini falló sin decir por qué");
    h.env["CVT_AI_EXIT"] = "0";
    h.env["CVT_AI_STDOUT"] = "no es JSON";
    EXPECT_EQ(h.ask("claude", "A", "B"), "ERR Claude contestó algo que no se entiende");
    h.env["CVT_AI_STDOUT"] = "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n";
    EXPECT_EQ(h.ask("codex", "A", "B"), "ERR ChatGPT no dejó ninguna respuesta");

    EXPECT_EQ(h.ask("ollama", "instrucciones", "B"), "ERR Modelo local no sabe contestar todavía");
    EXPECT_EQ(test::slurp(h.profile / "asistente-sistema.txt"), "instrucciones");
    EXPECT_EQ(h.ask("Claude", "A", "B"), "ERR No conozco «Claude»");

    h.env["PATH"] = kSystemPath;
    EXPECT_EQ(h.ask("claude", "A", "B"), "ERR Claude no está instalado");
    EXPECT_EQ(h.runs().size(), 4u);  // neither ollama nor the missing tool ran

    auto missing = h.invoke("assistant_ask_once", R"({"connectorId":"kimi","texto":"B"})");
    EXPECT_EQ(test::last_line(missing.err), "invalid args `systemPrompt` for command `assistant_ask_once`: "
                                            "command assistant_ask_once missing required key systemPrompt");
}

}  // namespace
}  // namespace cvt

// What each AI tool is given for one question and how its output is read.

#include <gtest/gtest.h>

#include "assistant/one_shot.h"

namespace {

using namespace cvt::assistant;
using Args = std::vector<std::string>;

// Ids are matched exactly: "Kimi" and "kimi " get no spec although "kimi" does. An empty argument
// list is not the same as no spec: gemini has a spec whose list is empty, while ollama yields
// nullopt. The path handed to the call must come back unchanged inside claude's arguments, right
// after --system-prompt-file.
TEST(OneShotArgs, TablePerConnector) {
    struct {
        const char* id;
        std::optional<OneShotSpec> want;
    } cases[] = {
        {"kimi", OneShotSpec{{"-p"}, true, false, AnswerMode::PlainText}},
        {"codex", OneShotSpec{{"exec", "--json", "--color", "never", "--sandbox", "read-only", "--ignore-user-config"},
                              false,
                              false,
                              AnswerMode::CodexEvents}},
        {"claude", OneShotSpec{{"--print", "--output-format", "json", "--system-prompt-file",
                                "/d/asistente-sistema.txt", "--safe-mode", "--disallowedTools",
                                "Bash,Edit,Write,Read,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,TodoWrite"},
                               false,
                               true,
                               AnswerMode::JsonResult}},
        {"gemini", OneShotSpec{{}, false, false, AnswerMode::PlainText}},
        {"ollama", std::nullopt},
        {"Kimi", std::nullopt},
        {"kimi ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = connector_one_shot_args(c.id, "/d/asistente-sistema.txt");
        // ASSERT rather than EXPECT, because the lines below dereference both optionals. Once the
        // two agree, an empty got means an empty want, so skipping on got alone is enough.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.id;
        if (!got) continue;
        EXPECT_EQ(got->args, c.want->args) << c.id;
        EXPECT_EQ(got->prompt_as_arg, c.want->prompt_as_arg) << c.id;
        EXPECT_EQ(got->system_via_file, c.want->system_via_file) << c.id;
        EXPECT_EQ(got->answer_mode, c.want->answer_mode) << c.id;
    }
    // A resumed codex session takes its thread id as the last argument and repeats neither --color
    // nor --sandbox from the first call, so the two lists have to be kept up separately.
    EXPECT_EQ(codex_resume_args("t1"), (Args{"exec", "resume", "--json", "--ignore-user-config", "t1"}));
    EXPECT_EQ(join_instructions("A", "B"), "A\n\n---\n\nB");
}

// Lines are trimmed and blank ones dropped before the last three of each stream are taken, and
// stderr comes before stdout. In the first row stderr holds a, b, c, d, so a falls out and the
// text is "b · c · d" followed by stdout's x. When nothing is left in either stream, a fixed
// sentence stands in.
TEST(ConnectorFailureText, LastThreeLinesOfEachStream) {
    struct {
        const char* out;
        const char* err;
        const char* text;
    } cases[] = {
        {"x\n", "a\n\n  b  \nc\nd\n", "Kimi: b · c · d · x"},     {"", "", "Kimi falló sin decir por qué"},
        {" \n\r\n", "\t\n", "Kimi falló sin decir por qué"},      {"solo salida", "", "Kimi: solo salida"},
        {"", "error: sin sesión\r\n", "Kimi: error: sin sesión"},
    };
    for (const auto& c : cases) EXPECT_EQ(connector_failure_text("Kimi", c.out, c.err), c.text) << c.err;
}

// Later events replace earlier ones: "uno" then "dos" gives "dos", and the reasoning item between
// them is ignored. Lines that are not JSON, or are JSON but not objects, are skipped without
// losing the rest, and a last line without a newline still counts. A message whose text is a
// number leaves the text empty.
TEST(CodexEvents, LastThreadAndLastAgentMessage) {
    struct {
        const char* out;
        CodexEvents ev;
    } cases[] = {
        {"{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n"
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"hola\"}}\n",
         {"t1", "hola"}},
        {"{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\nno es json\n"
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"uno\"}}\n"
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"reasoning\",\"text\":\"pienso\"}}\n"
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"dos\"}}",
         {"t1", "dos"}},
        // A later start without a usable id leaves none.
        {"{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n{\"type\":\"thread.started\",\"thread_id\":7}\n",
         {std::nullopt, ""}},
        {"{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":5}}\n[1]\n\"x\"\n",
         {std::nullopt, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_codex_events(c.out), c.ev) << c.out;
}

// Plain text loses the blank space at its ends but keeps inner line breaks. In JSON mode the whole
// output must be one document, so a second one after it is an error. Valid JSON without a string
// result, such as 42 or an array, is a success with an empty answer, and callers have to tell that
// from a failure.
TEST(OutputAnswer, PlainTextAndJsonResult) {
    using R = tl::expected<std::string, std::string>;
    const R not_json = tl::unexpected(std::string("Claude contestó algo que no se entiende"));
    struct {
        AnswerMode mode;
        const char* out;
        R answer;
    } cases[] = {
        {AnswerMode::PlainText, "\n  hola\nadiós \n", R("hola\nadiós")},
        {AnswerMode::PlainText, "", R("")},
        {AnswerMode::JsonResult, "{\"result\":\"Hola\"}", R("Hola")},
        {AnswerMode::JsonResult, " {\"result\":\" dos \\n\"}\n", R(" dos \n")},  // the member as it is
        {AnswerMode::JsonResult, "{\"result\":42}", R("")},
        {AnswerMode::JsonResult, "[\"result\"]", R("")},
        {AnswerMode::JsonResult, "Hola", not_json},
        {AnswerMode::JsonResult, "{\"result\":\"a\"} {}", not_json},
        {AnswerMode::JsonResult, "", not_json},
    };
    for (const auto& c : cases) EXPECT_EQ(read_output_answer(c.mode, "Claude", c.out), c.answer) << c.out;
}

}  // namespace

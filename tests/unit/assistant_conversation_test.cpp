// The open conversation: message lines, the events of the tool's output,
// and a whole conversation with the stand-in of tests/stand-ins/ai.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app.h"
#include "assistant/conversation.h"
#include "commands.h"
#include "json/value.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;
using namespace cvt::assistant;

namespace {

// Tests the conversation from its pure parts up to whole exchanges with a running tool. A message
// becomes one JSON line for the tool, and each line the tool prints becomes an event or nothing.
// In the full tests `call` runs a command, which answers at once; the tool's replies come later,
// through the App's callback, on other threads. `Events` collects them under its mutex, and the
// tests wait there for the "fin" of one message before they send the next. What has been collected
// is compared as a whole at the end.
TEST(ConversationLines, UserMessageIsOneCompactLine) {
    EXPECT_EQ(user_message_line("di \"hola\"\n"),
              "{\"message\":{\"content\":\"di \\\"hola\\\"\\n\",\"role\":\"user\"},\"type\":\"user\"}\n");
    // Quotes, backslashes and control characters are escaped, so the only real newline is the one
    // that ends the line; ñ stays as it is.
    EXPECT_EQ(user_message_line("ñ\\\t"),
              "{\"message\":{\"content\":\"ñ\\\\\\t\",\"role\":\"user\"},\"type\":\"user\"}\n");
    auto args = connector_conversation_args(*find_connector("claude"), "/d/s.txt");
    ASSERT_TRUE(args);
    EXPECT_EQ(args->size(), 11u);
    // Position 7 holds the path of the system prompt's file, which the log of the full
    // conversation is checked for as well.
    EXPECT_EQ((*args)[7], "/d/s.txt");
    // No arguments means that the tool cannot hold a conversation open; opening one with codex is
    // refused further down.
    EXPECT_EQ(connector_conversation_args(*find_connector("codex"), "/d/s.txt"), std::nullopt);
}

TEST(ConversationLines, OutputAndErrorEvents) {
    // Text parts are joined in order, skipping other kinds and texts that are not strings: "uno"
    // and " dos" make "uno dos". A message left with no text gives no event. A result of 7 loses
    // its text but keeps its cost, and 1 is written as 1.0.
    struct {
        const char* line;
        const char* event;  // nullptr: none
    } out[] = {
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"uno"},{"type":"tool_use"},)"
         R"({"type":"text","text":" dos"},{"type":"text","text":3}]}})",
         R"({"tipo":"texto","texto":"uno dos"})"},
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","text":"x"}]}})", nullptr},
        {R"({"type":"assistant","message":{"content":"texto"}})", nullptr},
        {R"({"type":"assistant"})", nullptr},
        {R"({"type":"result","result":"hecho","total_cost_usd":0.25})",
         R"({"tipo":"fin","texto":"hecho","coste_usd":0.25})"},
        {R"({"type":"result","result":"hecho"})", R"({"tipo":"fin","texto":"hecho"})"},
        {R"({"type":"result","result":7,"total_cost_usd":1})", R"({"tipo":"fin","coste_usd":1.0})"},
        {R"({"type":"system","subtype":"init"})", nullptr},
        {R"({"type":5})", nullptr},
        {"no es json", nullptr},
        {"", nullptr},
    };
    for (const auto& c : out) {
        auto e = conversation_output_event(c.line);
        // "none" stands for no event on both sides, so a null pointer is not compared as a string.
        EXPECT_EQ(e ? event_json(*e) : "none", c.event ? c.event : "none") << c.line;
    }
    // A blank line gives nothing, but a line with text keeps its leading spaces.
    EXPECT_EQ(conversation_error_event(" \t"), std::nullopt);
    EXPECT_EQ(event_json(*conversation_error_event("  aviso")), R"({"tipo":"error","texto":"  aviso"})");
    // Fields that are not set are left out, not written as null.
    EXPECT_EQ(event_json({"cerrado", std::nullopt, std::nullopt}), R"({"tipo":"cerrado"})");
}

// Events arrive on the readers' threads.
struct Events {
    // Guards `list`, which the callback's threads extend while the test reads it.
    std::mutex m;
    std::condition_variable cv;
    // Each entry is the event's name, a space and the payload, in order of arrival.
    std::vector<std::string> list;
    void add(std::string_view name, const std::string& payload) {
        std::lock_guard lk(m);
        list.push_back(std::string(name) + " " + payload);
        cv.notify_all();
    }
    // Waits until `n` events of this payload have arrived.
    bool wait_for(const std::string& payload, std::size_t n = 1) {
        std::unique_lock lk(m);
        // Counts the whole list each time, so an event that came before the wait is seen too. `n`
        // is therefore a total since the start, not a number of new events. After 20 seconds
        // without enough of them the answer is false.
        return cv.wait_for(lk, std::chrono::seconds(20), [&] {
            std::size_t k = 0;
            for (const auto& e : list) k += e == "assistant://evento " + payload;
            return k >= n;
        });
    }
};

std::string call(cvt::app::App& app, cvt::app::Body body, const char* name, const std::string& args) {
    // The result is dereferenced unchecked, so `args` has to be valid JSON.
    auto v = cvt::json::parse(args);
    cvt::app::Args a(name, *v);
    auto r = body(app, a);
    return r ? *r : "ERR " + r.error();
}

// A data folder of the test's own, and the AI tools' stand-ins first on the PATH.
struct StandInTools {
    static fs::path fresh(const std::string& name) {
        fs::path p = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }
    explicit StandInTools(const std::string& name) : scratch(fresh(name)) {}
    ~StandInTools() { fs::remove_all(scratch); }

    // Declared before `data`, whose initialiser reads it: members are initialised in the order of
    // declaration.
    fs::path scratch;
    EnvGuard path{"PATH", std::string(CVT_TESTS_DIR) + "/stand-ins/ai:/usr/bin:/bin"};
    EnvGuard data{"XDG_DATA_HOME", scratch.string()};
};

TEST(OpenConversation, OpenSendCloseWithTheStandIn) {
    StandInTools tools("cvt-conversation");
    const fs::path& scratch = tools.scratch;
    EnvGuard log("CVT_AI_LOG", (scratch / "log").string());
    // The readers are detached and may outlive a test's objects: both the
    // events and the application stay for the whole run.
    static auto* events = new Events;
    // The lambda captures nothing. It reaches `events` because that is static, so a late event
    // does not touch this function's locals.
    static auto* app = new cvt::app::App(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                                         [](std::string_view n, const std::string& p) { events->add(n, p); });
    using namespace cvt::app::cmd;

    // With nothing open a send is an error, but closing is not, and the status is null.
    EXPECT_EQ(call(*app, assistant_send, "assistant_send", R"({"texto":"x"})"),
              "ERR No hay ninguna conversación abierta");
    EXPECT_EQ(call(*app, assistant_close, "assistant_close", "{}"), "null");
    EXPECT_EQ(call(*app, assistant_status, "assistant_status", "{}"), "null");

    ASSERT_EQ(call(*app, assistant_open, "assistant_open", R"({"connectorId":"claude","systemPrompt":"S"})"), "null");
    EXPECT_EQ(call(*app, assistant_status, "assistant_status", "{}"), "\"claude\"");
    // "null" only says that the message was written; the reply has to be waited for as an event.
    EXPECT_EQ(call(*app, assistant_send, "assistant_send", R"({"texto":"di \"hola\"\n"})"), "null");
    // "fin" is the last event of a reply, so its text has already been collected when this
    // returns.
    ASSERT_TRUE(events->wait_for(R"({"tipo":"fin","texto":"eco: di \"hola\"\n","coste_usd":0.5})"));

    // Refused opens leave the conversation as it was.
    EXPECT_EQ(call(*app, assistant_open, "assistant_open", R"({"connectorId":"codex","systemPrompt":"S"})"),
              "ERR ChatGPT no sabe mantener una conversación abierta todavía");
    {
        EnvGuard no_tools("PATH", "/usr/bin:/bin");
        EXPECT_EQ(call(*app, assistant_open, "assistant_open", R"({"connectorId":"claude","systemPrompt":"S"})"),
                  "ERR Claude no está instalado");
    }
    // Goes through to the first program, which shows that neither refused open ended it.
    EXPECT_EQ(call(*app, assistant_send, "assistant_send", R"({"texto":"otra"})"), "null");
    ASSERT_TRUE(events->wait_for(R"({"tipo":"fin","texto":"eco: otra","coste_usd":0.5})"));

    // The program leaves by itself: one "cerrado", and the conversation
    // stays named until it is closed; writing to it then fails.
    EXPECT_EQ(call(*app, assistant_send, "assistant_send", R"({"texto":"adiós"})"), "null");
    ASSERT_TRUE(events->wait_for(R"({"tipo":"cerrado"})"));
    EXPECT_EQ(call(*app, assistant_status, "assistant_status", "{}"), "\"claude\"");
    // The end of its output can come a moment before the program is gone and
    // its input closed; until then a write still lands in the pipe.
    std::string broken;
    // Tries for up to 100 times 50 ms, about five seconds, and stops at the first write that
    // fails.
    for (int i = 0; i < 100; ++i) {
        broken = call(*app, assistant_send, "assistant_send", R"({"texto":"¿sigues?"})");
        if (broken != "null") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // `rfind` with position 0 tests only the beginning; the reason that follows is left open.
    EXPECT_EQ(broken.rfind("ERR No se pudo enviar: ", 0), 0u) << broken;

    // Opening again replaces it; closing ends the new program.
    ASSERT_EQ(call(*app, assistant_open, "assistant_open", R"({"connectorId":"claude","systemPrompt":"S"})"), "null");
    EXPECT_EQ(call(*app, assistant_close, "assistant_close", "{}"), "null");
    // The first "cerrado" is still in the list, so a wait for one would return at once; the second
    // belongs to the program just closed.
    ASSERT_TRUE(events->wait_for(R"({"tipo":"cerrado"})", 2));
    EXPECT_EQ(call(*app, assistant_status, "assistant_status", "{}"), "null");

    // Held to the end of the test, since another thread could still add an event while the list is
    // read.
    std::lock_guard lk(events->m);
    std::vector<std::string> texts;
    for (const auto& e : events->list) {
        if (e.find("\"tipo\":\"texto\"") != std::string::npos) texts.push_back(e);
    }
    // Exactly two: neither the farewell nor the writes after it brought a text.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"(assistant://evento {"tipo":"texto","texto":"eco: di \"hola\"\n"})",
                         R"(assistant://evento {"tipo":"texto","texto":"eco: otra"})",
                     }));
    EXPECT_NE(
        std::find(events->list.begin(), events->list.end(), R"(assistant://evento {"tipo":"error","texto":"  aviso"})"),
        events->list.end());
    // Only the first record is read, the one of the first message, to see the line as the tool
    // received it.
    std::ifstream in(scratch / "log");
    std::string first;
    std::getline(in, first);
    auto rec = cvt::json::parse(first);
    ASSERT_TRUE(rec) << first;
    EXPECT_EQ(rec->find("line")->as_string(),
              "{\"message\":{\"content\":\"di \\\"hola\\\"\\n\",\"role\":\"user\"},\"type\":\"user\"}\n");
    // The system prompt reaches the tool as a file in the data folder, here inside the scratch
    // one.
    EXPECT_EQ(rec->find("args")->items()[7].as_string(),
              (scratch / "com.corvantastudio.corvantaclipedit" / "asistente-sistema.txt").string());
}

// Lines of stream-json carry whole tool results: a 70 KB line arrives whole
// (its 65536th byte inside a character), a line past the bound and one that
// is not UTF-8 are told in the conversation, and every later event arrives,
// the next message's too.
TEST(OpenConversation, LongAndBrokenLinesAreToldAndTheRestArrives) {
    StandInTools tools("cvt-long-lines");
    EnvGuard long_lines("CVT_AI_LONG_LINES", "1");
    static auto* events = new Events;
    static auto* app = new cvt::app::App(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                                         [](std::string_view n, const std::string& p) { events->add(n, p); });
    using namespace cvt::app::cmd;

    const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
    // The head and the x's fill 65535 bytes. The first ñ takes two bytes in UTF-8, numbers 65536
    // and 65537, so reading in blocks of 64 KiB would cut it in half. The 2500 ñ add 5000 bytes,
    // which makes the line a little over 70 KB.
    std::string long_text(65535 - head.size(), 'x');
    for (int i = 0; i < 2500; ++i) long_text += "ñ";
    // Each reply starts with these three: the long text whole, then one notice for the oversized
    // line and one for the invalid line.
    const std::vector<std::string> each_answer = {
        R"({"tipo":"texto","texto":")" + long_text + R"("})",
        R"({"tipo":"aviso","texto":"Claude mandó una parte de la respuesta de más de 8 MiB; me la salto y sigo con el )"
        R"(resto."})",
        R"({"tipo":"aviso","texto":"Claude mandó una parte de la respuesta que no es texto válido; me la salto y sigo )"
        R"(con el resto."})",
    };

    ASSERT_EQ(call(*app, assistant_open, "assistant_open", R"({"connectorId":"claude","systemPrompt":"S"})"), "null");
    std::vector<std::string> expected;
    // The second message repeats everything, to show that the bad lines of the first left the
    // reader working.
    for (const std::string message : {"uno", "dos"}) {
        EXPECT_EQ(call(*app, assistant_send, "assistant_send", R"({"texto":")" + message + R"("})"), "null");
        const std::string end = R"({"tipo":"fin","texto":"eco: )" + message + R"(","coste_usd":0.5})";
        // Waiting here before the next send keeps the two replies apart, as `expected` lists them
        // one after the other.
        ASSERT_TRUE(events->wait_for(end)) << message;
        expected.insert(expected.end(), each_answer.begin(), each_answer.end());
        expected.push_back(R"({"tipo":"texto","texto":"eco: )" + message + R"("})");
        expected.push_back(end);
    }
    EXPECT_EQ(call(*app, assistant_close, "assistant_close", "{}"), "null");
    ASSERT_TRUE(events->wait_for(R"({"tipo":"cerrado"})"));

    std::lock_guard lk(events->m);
    std::vector<std::string> answers;
    for (const auto& e : events->list) {
        // The event's name holds no space, so the first one marks where the payload begins.
        const std::string payload = e.substr(e.find(' ') + 1);
        // Error events and the closing one are set aside, so that only the order within the
        // replies is compared.
        if (payload.find(R"("tipo":"error")") == std::string::npos && payload != R"({"tipo":"cerrado"})")
            answers.push_back(payload);
    }
    // Stops on a different count, because the loop reads `expected` by the index of `answers`.
    ASSERT_EQ(answers.size(), expected.size());
    // A failure names the event's index; EXPECT_EQ would print both texts, some of them 70 KB
    // long.
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_TRUE(answers[i] == expected[i]) << "event " << i;
}

}  // namespace

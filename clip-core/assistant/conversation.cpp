/*
 * Translates both ways between the app and a connector that talks in JSON lines. Going out, it
 * gives the program's arguments and wraps each user message as one line of input. Coming back, a
 * line of output, a line of error output or a skipped line each becomes an AssistantEvent, or
 * nothing, and event_json turns that event into the payload for the front end. No conversation
 * state is kept here, so each line is judged on its own.
 */
#include "assistant/conversation.h"

#include "json/read.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/unicode_space.h"

namespace cvt::assistant {

namespace {

// A user's turn on the connector's standard input.
struct UserMessage {
    // Borrowed from the caller, so the message must be serialised while that text is still alive.
    std::string_view content;
    std::string_view role = "user";
};

// Only the content varies; both "user" values go out from the member defaults.
struct UserLine {
    UserMessage message;
    std::string_view type = "user";
};

// After the connector's name.
constexpr std::string_view kLineTooLongText =
    " mandó una parte de la respuesta de más de 8 MiB; me la salto y sigo con el resto.";
// Starts with a space because skipped_line_event glues it straight onto the connector's name.
constexpr std::string_view kLineNotUtf8Text =
    " mandó una parte de la respuesta que no es texto válido; me la salto y sigo con el resto.";

}  // namespace

}  // namespace cvt::assistant

namespace cvt::json {

template <>
struct Record<assistant::UserMessage> {
    static constexpr std::string_view name = "UserMessage";
    static const auto& fields() {
        using R = assistant::UserMessage;
        static const auto f = std::make_tuple(field("content", &R::content), field("role", &R::role));
        return f;
    }
};

// The message member is written as a nested object through the Record of UserMessage above.
template <>
struct Record<assistant::UserLine> {
    static constexpr std::string_view name = "UserLine";
    static const auto& fields() {
        using R = assistant::UserLine;
        static const auto f = std::make_tuple(field("message", &R::message), field("type", &R::type));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::assistant {

std::optional<std::vector<std::string>> connector_conversation_args(const Connector& c,
                                                                    const std::string& system_file) {
    // Both tests must pass: another row given the claude kind would still get none, as these flags
    // belong to this one program.
    if (c.kind != ConnectorKind::claude || c.id != "claude") return std::nullopt;
    // The program's own name is not included. Each flag that takes a value must be followed
    // directly by it, and the list of disallowed tools is a single argument joined by commas.
    return std::vector<std::string>{"--print",
                                    "--input-format",
                                    "stream-json",
                                    "--output-format",
                                    "stream-json",
                                    "--verbose",
                                    "--system-prompt-file",
                                    system_file,
                                    "--safe-mode",
                                    "--disallowedTools",
                                    "Bash,Edit,Write,Read,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,TodoWrite"};
}

// A line break typed by the user is escaped inside the JSON string, so the only raw newline is the
// one added at the end, which marks the end of the message for the reader.
std::string user_message_line(std::string_view user_text) {
    UserLine line;
    line.message.content = user_text;
    return json::to_json(line) + "\n";
}

// Hand-written: a member without a value is left out, which a Record table never does.
std::string event_json(const AssistantEvent& e) {
    // An error event with text "x" and no cost gives {"tipo":"error","texto":"x"}. Text that is
    // set but empty is still written.
    json::Writer w;
    w.begin_object();
    w.key("tipo");
    w.string(e.tipo);
    if (e.texto) {
        w.key("texto");
        w.string(*e.texto);
    }
    if (e.coste_usd) {
        w.key("coste_usd");
        w.f64(*e.coste_usd);
    }
    w.end_object();
    return w.take();
}

// Anything that is not a JSON object with a text "type" gives none, so stray output does not break
// the conversation.
std::optional<AssistantEvent> conversation_output_event(std::string_view line) {
    if (line.empty()) return std::nullopt;
    auto v = json::parse(line);
    if (!v || !v->is_object()) return std::nullopt;
    const json::Value* type = v->find("type");
    if (!type || !type->is_string()) return std::nullopt;
    if (type->as_string() == "assistant") {
        const json::Value* message = v->find("message");
        const json::Value* content = message && message->is_object() ? message->find("content") : nullptr;
        if (!content || !content->is_array()) return std::nullopt;
        std::string text;
        // Text pieces are joined in order with nothing between them, and other items are passed
        // over: "Ho", a tool call and "la" give "Hola".
        for (const auto& item : content->items()) {
            if (!item.is_object()) continue;
            const json::Value* t = item.find("type");
            const json::Value* s = item.find("text");
            if (t && t->is_string() && t->as_string() == "text" && s && s->is_string()) text += s->as_string();
        }
        // A message made only of tool calls has no text to show and gives no event.
        if (text.empty()) return std::nullopt;
        return AssistantEvent{"texto", std::move(text), std::nullopt};
    }
    if (type->as_string() == "result") {
        // The end of the turn is reported even when the result text or the cost is absent or of
        // another type; that member is then just left unset.
        AssistantEvent e{"fin", std::nullopt, std::nullopt};
        if (const json::Value* r = v->find("result"); r && r->is_string()) e.texto = r->as_string();
        if (const json::Value* c = v->find("total_cost_usd"); c && c->is_number()) e.coste_usd = c->as_number();
        return e;
    }
    // Other types of line are dropped without notice.
    return std::nullopt;
}

std::optional<AssistantEvent> conversation_error_event(std::string_view line) {
    // Trimming serves only to spot a blank line; the event carries the line untouched, so its
    // indentation survives.
    if (text::trim_unicode_space(line).empty()) return std::nullopt;
    return AssistantEvent{"error", std::string(line), std::nullopt};
}

AssistantEvent skipped_line_event(std::string_view connector_name, SkippedLine why) {
    const std::string_view tail = why == SkippedLine::TooLong ? kLineTooLongText : kLineNotUtf8Text;
    return AssistantEvent{"aviso", std::string(connector_name) + std::string(tail), std::nullopt};
}

}  // namespace cvt::assistant

#pragma once
// The open conversation with a tool that streams JSON lines: its command
// line, the line each user message becomes, and the events its output
// lines become.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/connectors.h"

namespace cvt::assistant {

// None for every connector that cannot keep a conversation open.
std::optional<std::vector<std::string>> connector_conversation_args(const Connector& c, const std::string& system_file);

// One compact JSON line, "\n" included: a message is always exactly one line.
std::string user_message_line(std::string_view user_text);

// The payload of "assistant://evento".
struct AssistantEvent {
    std::string tipo;  // "texto", "fin", "cerrado", "error" or "aviso"
    std::optional<std::string> texto;
    std::optional<double> coste_usd;
};
std::string event_json(const AssistantEvent& e);

// The event an output line of the tool stands for, or none.
std::optional<AssistantEvent> conversation_output_event(std::string_view line);

// The event a line of the tool's error output stands for: none for a blank
// line; the line as read otherwise.
std::optional<AssistantEvent> conversation_error_event(std::string_view line);

// The longest output line of a conversation that is read: a tool's line
// carries whole tool results and may be megabytes long.
inline constexpr std::size_t kConversationLineBytes = 8 * 1024 * 1024;

// Why an output line was skipped, told in the conversation ("aviso") so that
// the user knows a part of the answer is missing while the rest goes on.
enum class SkippedLine { TooLong, NotUtf8 };
AssistantEvent skipped_line_event(std::string_view connector_name, SkippedLine why);

}  // namespace cvt::assistant

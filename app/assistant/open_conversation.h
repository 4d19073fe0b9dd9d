#pragma once
// The one open conversation of the application: a tool started once in a
// streaming mode and fed one message line at a time; its output reaches the
// front end as "assistant://evento" events from two reader threads.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::assistant {

// Closes any open conversation, then starts the connector's program.
tl::expected<void, std::string> open_conversation(App& app, AssistantState& st, const std::string& connector_id,
                                                  const std::string& system_prompt);

tl::expected<void, std::string> send_to_conversation(AssistantState& st, std::string_view user_text);

// Ends the program (its input first) and clears the conversation; a no-op
// when nothing is open.
void close_assistant_conversation(AssistantState& st);

std::optional<std::string> conversation_connector(AssistantState& st);

}  // namespace cvt::app::assistant

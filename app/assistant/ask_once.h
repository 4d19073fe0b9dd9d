#pragma once
// One question to a connector's tool: it starts, reads the instructions and
// one message, answers and exits.

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "assistant/connectors.h"

namespace cvt::app::assistant {

// Runs on a thread of the blocking pool until the tool exits. A codex answer
// that names its thread stores it in `resume` for the next question.
tl::expected<std::string, std::string> ask_connector_once(const App& app, const cvt::assistant::Connector& connector,
                                                          const std::string& system_prompt, const std::string& user_text,
                                                          const std::optional<std::string>& resume_thread,
                                                          const std::shared_ptr<AssistantState::ResumeSlot>& resume);

}  // namespace cvt::app::assistant

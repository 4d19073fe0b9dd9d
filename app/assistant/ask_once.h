#pragma once
// One question to a connector's tool: it starts, reads the instructions and
// one message, answers and exits.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"
#include "assistant/bounded.h"
#include "assistant/connectors.h"

namespace cvt::app::assistant {

inline constexpr Bound kOneShotBound = std::chrono::minutes(10);
// The answer of a question the user stopped.
inline constexpr std::string_view kStoppedText = "Pregunta detenida.";

// The bound of one question: ten minutes, or the whole seconds of
// CORVANTA_ASSISTANT_BOUND_SECONDS when that is set (tests wait seconds).
Bound one_shot_bound();

// Runs on a thread of the blocking pool until the tool exits, its bound
// passes or `stop` is used. A codex answer that names its thread stores it in
// `resume` for the next question.
tl::expected<std::string, std::string> ask_connector_once(const App& app, const cvt::assistant::Connector& connector,
                                                          const std::string& system_prompt,
                                                          const std::string& user_text,
                                                          const std::optional<std::string>& resume_thread,
                                                          const std::shared_ptr<AssistantState::ResumeSlot>& resume,
                                                          Bound bound = kOneShotBound,
                                                          std::shared_ptr<StopSlot> stop = nullptr);

}  // namespace cvt::app::assistant

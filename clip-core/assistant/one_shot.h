#pragma once
// How each AI tool is asked one question and how its answer is read: the
// argument lists, where the message goes, and the shapes of the output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace cvt::assistant {

enum class AnswerMode {
    PlainText = 0,    // the whole standard output, trimmed
    JsonResult = 1,   // one JSON object; its string member "result"
    CodexEvents = 2,  // JSON event lines
    AnswerFile = 3,   // the answer file, trimmed
};

struct OneShotSpec {
    std::vector<std::string> args;
    bool prompt_as_arg = false;    // else the message goes to standard input
    bool system_via_file = false;  // the instructions go by the file named in args
    AnswerMode answer_mode = AnswerMode::PlainText;
};

// None for a connector that cannot be asked once. The instruction file's
// path is used only by the tool that reads its instructions from a file.
std::optional<OneShotSpec> connector_one_shot_args(std::string_view connector_id, const std::string& system_file);

// The arguments that continue the codex thread `thread_id`.
std::vector<std::string> codex_resume_args(const std::string& thread_id);

// The instructions in front of the user's text, for tools that take no
// instruction file.
std::string join_instructions(std::string_view system_prompt, std::string_view user_text);

// Why a run failed, from the last lines of its error output and output.
std::string connector_failure_text(std::string_view connector_name, std::string_view out, std::string_view err);

struct CodexEvents {
    std::optional<std::string> thread_id;
    std::string answer;
    bool operator==(const CodexEvents&) const = default;
};
CodexEvents parse_codex_events(std::string_view out);

// The answer of a run that ended well, for the modes read from standard
// output (not CodexEvents, not AnswerFile); `out` is valid UTF-8.
tl::expected<std::string, std::string> read_output_answer(AnswerMode mode, std::string_view connector_name,
                                                          std::string_view out);

}  // namespace cvt::assistant

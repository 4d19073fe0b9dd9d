/*
 * Puts one question to a connector's tool and turns what the tool leaves behind into an answer or
 * an error text for the user. The plan from connector_one_shot_args steers the run: whether the
 * message travels as an argument or on standard input, whether the instructions are joined to it,
 * and where the answer is read. The instruction file is written first because the plan needs its
 * path. The program then runs through run_bounded, and its outcome is checked before its output is
 * read.
 */
#include "assistant/ask_once.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "assistant/discovery.h"
#include "assistant/files.h"
#include "assistant/one_shot.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/small_file.h"
#include "text/unicode_space.h"

#include <fmt/format.h>

namespace cvt::app::assistant {

namespace fs = std::filesystem;
using namespace cvt::assistant;

namespace {

// No answer the panel can use is this long; a tool that floods its output is
// not kept in memory whole.
constexpr std::size_t kOneShotOutputCap = 64 * 1024 * 1024;

// Rounds up to whole seconds, at least one, so a short bound never reads as zero: 1500 ms gives "2
// segundos". Minutes are used only when they come out even: 120 s gives "2 minutos", 90 s stays
// "90 segundos".
std::string bound_words(Bound bound) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    const auto seconds = std::max<long long>(1, (ms + 999) / 1000);
    if (seconds % 60 == 0) return seconds == 60 ? "1 minuto" : fmt::format("{} minutos", seconds / 60);
    return seconds == 1 ? "1 segundo" : fmt::format("{} segundos", seconds);
}

std::string no_answer_text(const std::string& connector_name) { return connector_name + " no dejó ninguna respuesta"; }

}  // namespace

Bound one_shot_bound() {
    const auto v = platform::env_value("CORVANTA_ASSISTANT_BOUND_SECONDS");
    if (!v) return kOneShotBound;
    unsigned seconds = 0;
    const std::string_view text(*v);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole value must be a positive number that fits: "10s", "0", an empty value or an
    // overflow falls back to the default bound.
    if (ec != std::errc() || end != text.data() + text.size() || seconds == 0) return kOneShotBound;
    return std::chrono::seconds(seconds);
}

tl::expected<std::string, std::string> ask_connector_once(const App& app, const Connector& connector,
                                                          const std::string& system_prompt,
                                                          const std::string& user_text,
                                                          const std::optional<std::string>& resume_thread,
                                                          const std::shared_ptr<AssistantState::ResumeSlot>& resume,
                                                          Bound bound, std::shared_ptr<StopSlot> stop) {
    const std::string connector_name(connector.nombre);
    auto system_file = write_assistant_system_file(app, system_prompt);
    if (!system_file) return tl::unexpected(system_file.error());
    auto answer_file = assistant_profile_file(app, kAnswerFileName);
    if (!answer_file) return tl::unexpected(answer_file.error());
    {
        std::error_code ec;
        fs::remove(*answer_file, ec);  // a stale answer must not pass for this one
    }
    auto plan = connector_one_shot_args(connector.id, system_file->string());
    if (!plan) return tl::unexpected(connector_name + " no sabe contestar todavía");
    auto program = locate_connector_program(connector);
    if (!program) return tl::unexpected(connector_not_installed_text(connector_name));

    std::vector<std::string> args = plan->args;
    std::string message;
    // A resumed codex thread gets its own arguments and the user's text alone, without the
    // instructions joined in. The plan still decides how the message is sent and how the answer is
    // read.
    if (resume_thread && connector.kind == ConnectorKind::codex && connector.id == "codex") {
        args = codex_resume_args(*resume_thread);
        message = user_text;
    } else {
        message = plan->system_via_file ? user_text : join_instructions(system_prompt, user_text);
    }
    if (plan->prompt_as_arg) {
        // The tool takes the message only as an argument, and the system
        // refuses one this long: say so before starting anything.
        if (message.size() > platform::kMaxArgumentBytes) {
            return tl::unexpected(connector_name + " no admite mensajes tan largos: como mucho " +
                                  std::to_string(platform::kMaxArgumentBytes) + " bytes y este ocupa " +
                                  std::to_string(message.size()) + ". Acórtalo o pregunta a otro asistente.");
        }
        // The message goes last, after the plan's or the resume arguments.
        args.push_back(message);
    }

    BoundedRunOptions opts;
    opts.bound = bound;
    opts.cap = kOneShotOutputCap;
    opts.stop = std::move(stop);
    // Standard input is set only here, so a tool that took the message as an argument is given no
    // input pipe.
    if (!plan->prompt_as_arg) opts.stdin_data = message;
    auto run = run_bounded(program->string(), args, opts);
    if (!run) return tl::unexpected(connector_start_failed_text(connector_name, run.error()));
    // The order of these checks matters. A failed write makes run_bounded kill the child, so it is
    // reported before the exit that follows from it. A stopped run and a failed wait leave no
    // status either, so both must be ruled out before a missing status can be read as the bound
    // having passed.
    if (run->write_error) return tl::unexpected(message_not_sent_text(*run->write_error));
    if (run->stopped) return tl::unexpected(std::string(kStoppedText));
    if (run->wait_error) return tl::unexpected(connector_name + " no terminó bien: " + *run->wait_error);
    if (!run->status)
        return tl::unexpected(connector_name + " no contestó en " + bound_words(bound) + " y lo he parado");
    if (!run->status->success()) return tl::unexpected(connector_failure_text(connector_name, run->out, run->err));
    // Even after a successful exit, output past the cap is refused rather than parsed cut short.
    if (run->out_overflowed) return tl::unexpected(connector_unreadable_text(connector_name));

    std::string text = text::utf8_lossy(run->out);
    switch (plan->answer_mode) {
        case AnswerMode::PlainText:
        case AnswerMode::JsonResult: return read_output_answer(plan->answer_mode, connector_name, text);
        case AnswerMode::CodexEvents: {
            auto ev = parse_codex_events(text);
            // The thread is stored before the answer is checked, so a reply without text still
            // lets the next question resume it. The lock is needed because the slot is shared;
            // resume must not be null in this mode.
            if (ev.thread_id) {
                std::lock_guard lk(resume->m);
                resume->record = ResumeRecord{std::string(connector.id), *ev.thread_id};
            }
            auto answer = cvt::text::trim_unicode_space(ev.answer);
            if (answer.empty()) return tl::unexpected(no_answer_text(connector_name));
            return std::string(answer);
        }
        case AnswerMode::AnswerFile: {
            // The old file was removed before the run, so a tool that wrote nothing ends here with
            // an error instead of an earlier answer.
            auto content = platform::read_small_file(*answer_file);
            if (!content) return tl::unexpected(no_answer_text(connector_name));
            return std::string(cvt::text::trim_unicode_space(text::utf8_lossy(*content)));
        }
    }
    // Each case above returns by itself; this covers a mode value outside the enumerators.
    return tl::unexpected(no_answer_text(connector_name));
}

}  // namespace cvt::app::assistant

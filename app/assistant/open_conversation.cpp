/*
 * Starts a connector's program with its three streams piped and keeps one conversation going in
 * AssistantState. Opening checks the request, closes the previous conversation, starts the program
 * and hands its output and error pipes to two detached threads. Those turn lines into front-end
 * events through the shared sink. Sending writes to the stored input, and closing ends that input,
 * kills the process tree and forgets the connector. Input, job and connector id each have their
 * own mutex, taken one after another and never nested.
 */
#include "assistant/open_conversation.h"

#include <mutex>
#include <thread>

#include "assistant/connectors.h"
#include "assistant/conversation.h"
#include "assistant/discovery.h"
#include "assistant/files.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace cvt::app::assistant {

namespace {

constexpr std::string_view kEvent = "assistant://evento";

using Sink = std::shared_ptr<AssistantState::EventSink>;

// Both reader threads come through here, so the sink's lock lets one event out at a time. While
// the sink has no application, events are dropped.
void send_event(const Sink& sink, const cvt::assistant::AssistantEvent& e) {
    std::lock_guard lk(sink->m);
    if (sink->app) sink->app->emit(kEvent, cvt::assistant::event_json(e));
}

// Runs on a detached thread that may outlive the call that started it, hence the sink, the
// descriptor and the name are held by value.
void read_conversation_stdout(Sink sink, platform::UniqueFd out, std::string connector_name) {
    // A line too long to keep, or one that is not UTF-8, is a part of the
    // answer the user does not get: it is told, and the lines after it go on.
    using cvt::assistant::SkippedLine;
    platform::read_bounded_lines(out.get(), cvt::assistant::kConversationLineBytes,
                                 [&](std::string_view line, bool cut) {
                                     // The cut is tested first because a shortened line can end
                                     // inside a character and would then be reported as bad UTF-8
                                     // instead of too long.
                                     if (cut || !text::is_valid_utf8(line)) {
                                         const auto why = cut ? SkippedLine::TooLong : SkippedLine::NotUtf8;
                                         send_event(sink, cvt::assistant::skipped_line_event(connector_name, why));
                                     } else if (auto e = cvt::assistant::conversation_output_event(line)) {
                                         send_event(sink, *e);
                                     }
                                 });
    out.reset();
    // Comes after the last line's event, whether the tool ended by itself or was killed by a
    // close.
    send_event(sink, {"cerrado", std::nullopt, std::nullopt});
}

// Sends no closing event: the end of the conversation is told by the standard output reader alone.
void read_conversation_stderr(Sink sink, platform::UniqueFd err) {
    platform::read_lines(err.get(), [&sink](std::string_view line) {
        if (auto e = cvt::assistant::conversation_error_event(line)) send_event(sink, *e);
    });
}

}  // namespace

// The checks that can refuse the request come before the running conversation is touched, so an
// unknown or uninstalled connector leaves it open.
tl::expected<void, std::string> open_conversation(App& app, AssistantState& st, const std::string& connector_id,
                                                  const std::string& system_prompt) {
    const auto* connector = cvt::assistant::find_connector(connector_id);
    if (!connector) return tl::unexpected("No conozco «" + connector_id + "»");
    const std::string connector_name(connector->nombre);
    auto system_file = write_assistant_system_file(app, system_prompt);
    if (!system_file) return tl::unexpected(system_file.error());
    auto args = cvt::assistant::connector_conversation_args(*connector, system_file->string());
    if (!args) return tl::unexpected(connector_name + " no sabe mantener una conversación abierta todavía");
    auto program = locate_connector_program(*connector);
    if (!program) return tl::unexpected(cvt::assistant::connector_not_installed_text(connector_name));

    // From here on a failure leaves no conversation open, since the old one is already gone.
    close_assistant_conversation(st);

    // Open until the user closes it: its close is its way out.
    auto child = platform::Job::start({.program = program->string(),
                                       .args = *args,
                                       .bound = platform::UntilCancel{},
                                       .out = platform::JobOutput::pipe(),
                                       .err = platform::JobOutput::pipe(),
                                       .input = true});
    if (!child) return tl::unexpected(cvt::assistant::connector_start_failed_text(connector_name, child.error()));
    // The pipes leave the job before it is stored: each reader owns its descriptor, and the state
    // keeps the job only to kill and reap it.
    platform::UniqueFd in = child->take_stdin();
    platform::UniqueFd out = child->take_stdout();
    platform::UniqueFd err = child->take_stderr();
    if (!in) return tl::unexpected(std::string("El cliente no admite que se le escriba"));
    if (!out) return tl::unexpected(std::string("El cliente no contesta"));
    {
        // Set before the readers start, or send_event would drop the first lines for want of an
        // application.
        std::lock_guard lk(st.events->m);
        st.events->app = &app;
    }
    std::thread(read_conversation_stdout, st.events, std::move(out), connector_name).detach();
    // The error pipe is optional, unlike the other two: a conversation works without it.
    if (err) std::thread(read_conversation_stderr, st.events, std::move(err)).detach();

    {
        std::lock_guard lk(st.conversation_stdin_m);
        st.conversation_stdin = std::move(in);
    }
    {
        std::lock_guard lk(st.conversation_child_m);
        st.conversation_child = std::move(*child);
    }
    {
        std::lock_guard lk(st.conversation_connector_m);
        st.conversation_connector = connector_id;
    }
    return {};
}

// The lock is held through the write, so two messages cannot mix and a close cannot reset the
// descriptor halfway. A failed write leaves the conversation as it was, and only a close clears
// it.
tl::expected<void, std::string> send_to_conversation(AssistantState& st, std::string_view user_text) {
    std::lock_guard lk(st.conversation_stdin_m);
    if (!st.conversation_stdin) return tl::unexpected(std::string("No hay ninguna conversación abierta"));
    auto w = platform::write_all(st.conversation_stdin.get(), cvt::assistant::user_message_line(user_text));
    if (!w) return tl::unexpected(cvt::assistant::message_not_sent_text(w.error()));
    return {};
}

void close_assistant_conversation(AssistantState& st) {
    {
        std::lock_guard lk(st.conversation_stdin_m);
        st.conversation_stdin.reset();  // the end of its input
    }
    // The job is moved out under the lock and waited for outside it, so a slow end does not block
    // others who need the slot, and a second close finds it empty.
    std::optional<platform::Job> child;
    {
        std::lock_guard lk(st.conversation_child_m);
        child = std::move(st.conversation_child);
        // A moved-from optional still counts as holding a value, so it has to be emptied
        // explicitly.
        st.conversation_child.reset();
    }
    if (child) {
        // The whole group: a helper left holding the output pipe would keep
        // the reader from ever reporting the end.
        child->kill_tree();
        (void)child->wait();
    }
    std::lock_guard lk(st.conversation_connector_m);
    st.conversation_connector.reset();
}

// Answers a copy taken under the lock. The id stays set when the tool exits by itself, because the
// readers do not touch it.
std::optional<std::string> conversation_connector(AssistantState& st) {
    std::lock_guard lk(st.conversation_connector_m);
    return st.conversation_connector;
}

}  // namespace cvt::app::assistant

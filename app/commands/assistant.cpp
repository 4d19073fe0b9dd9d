/*
 * Turns the page's assistant requests into calls on the assistant modules and their errors into
 * rejections. One-shot questions and the open conversation share app.assistant_state():
 * assistant_ask_once publishes a stop slot there for as long as it waits, and assistant_stop picks
 * it up from another call. The open, send, status and close commands pass that same state to the
 * conversation functions. The brief, range, caption and correction commands use no app state and
 * work on their arguments alone.
 */
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/ask_once.h"
#include "assistant/connectors.h"
#include "assistant/discovery.h"
#include "assistant/install.h"
#include "assistant/open_conversation.h"
#include "assistant/review.h"
#include "commands.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer assistant_connectors(App&, const Args&) {
    return Answer(cvt::assistant::connectors_json(assistant::list_connectors()));
}

Answer assistant_install(App&, const Args& args) {
    auto connector_id = args.get<std::string>("connectorId");
    const auto* connector = cvt::assistant::find_connector(connector_id);
    if (!connector) return reject("No conozco «" + connector_id + "»");
    // Without a winget id there is nothing to run here. The connector's own not_good_for sentence
    // goes first because it says why; the generic "by hand" answer is for connectors that have
    // none.
    if (!connector->winget_id) {
        if (connector->not_good_for) return reject(std::string(*connector->not_good_for));
        return reject(std::string(connector->nombre) + " hay que instalarlo a mano");
    }
    auto r = assistant::install_connector(*connector->winget_id, *connector);
    if (!r) return reject(r.error());
    return ok(*r);
}

// Only an unknown id is rejected. Whatever the test itself finds travels inside the ok answer, so
// the page has to read the result rather than wait for an error.
Answer assistant_selftest(App& app, const Args& args) {
    auto connector_id = args.get<std::string>("connectorId");
    const auto* connector = cvt::assistant::find_connector(connector_id);
    if (!connector) return reject("No conozco «" + connector_id + "»");
    return ok(assistant::selftest_connector(app, *connector));
}

// Runs in three steps: find a thread to continue, publish a stop slot, then block on the question.
// Neither mutex is held by this handler while it waits, which leaves assistant_stop free to take
// question_m.
Answer assistant_ask_once(App& app, const Args& args) {
    auto connector_id = args.get<std::string>("connectorId");
    auto system_prompt = args.get<std::string>("systemPrompt");
    auto user_text = args.get<std::string>("texto");
    const auto* connector = cvt::assistant::find_connector(connector_id);
    if (!connector) return reject("No conozco «" + connector_id + "»");
    auto resume = app.assistant_state().resume;
    std::optional<std::string> thread;
    {
        std::lock_guard lk(resume->m);
        // A recorded thread is continued only with the connector that made it. With a record for
        // "a", a question to "b" leaves thread empty and goes out without one.
        if (resume->record && resume->record->connector_id == connector_id) thread = resume->record->thread_id;
    }
    auto stop = std::make_shared<assistant::StopSlot>();
    auto& st = app.assistant_state();
    {
        std::lock_guard lk(st.question_m);
        // Published before the blocking call, or a stop pressed early would find no slot. A second
        // question replaces the first one's slot, so stop reaches the newest.
        st.question = stop;
    }
    auto answer = assistant::ask_connector_once(app, *connector, system_prompt, user_text, thread, resume,
                                                assistant::one_shot_bound(), stop);
    {
        std::lock_guard lk(st.question_m);
        // Clears only its own slot. If question A ends after B has published, question holds B's
        // slot; resetting it regardless would leave B impossible to stop.
        if (st.question == stop) st.question.reset();
    }
    if (!answer) return reject(answer.error());
    return ok(*answer);
}

Answer assistant_stop(App& app, const Args&) {
    std::shared_ptr<assistant::StopSlot> question;
    {
        auto& st = app.assistant_state();
        std::lock_guard lk(st.question_m);
        // The shared pointer is copied under the lock and stop() is called after it is released.
        // The copy keeps the slot alive if the question ends in between, and the lock is not held
        // for however long stopping takes. With no question waiting the answer is false.
        question = st.question;
    }
    return ok(question ? question->stop() : false);
}

Answer assistant_open(App& app, const Args& args) {
    auto connector_id = args.get<std::string>("connectorId");
    auto system_prompt = args.get<std::string>("systemPrompt");
    auto r = assistant::open_conversation(app, app.assistant_state(), connector_id, system_prompt);
    if (!r) return reject(r.error());
    return ok_null();
}

// Carries no connector id: the text goes to the conversation kept in the state, which
// assistant_open sets up.
Answer assistant_send(App& app, const Args& args) {
    auto user_text = args.get<std::string>("texto");
    auto r = assistant::send_to_conversation(app.assistant_state(), user_text);
    if (!r) return reject(r.error());
    return ok_null();
}

Answer assistant_close(App& app, const Args&) {
    assistant::close_assistant_conversation(app.assistant_state());
    return ok_null();
}

Answer assistant_status(App& app, const Args&) { return ok(assistant::conversation_connector(app.assistant_state())); }

Answer assistant_brief(App&, const Args& args) {
    auto words = args.get<std::vector<cvt::assistant::WordContextDto>>("palabras");
    auto gaps = args.get<std::vector<cvt::assistant::GapDto>>("huecos");
    auto word_limit = args.get<std::uint64_t>("tope");
    return ok(cvt::assistant::build_brief(words, gaps, word_limit));
}

// Answers with the ranges that check_ranges returns, so the page should go on with those instead
// of the ones it sent.
Answer assistant_check_ranges(App&, const Args& args) {
    auto ranges = args.get<std::vector<cvt::assistant::StretchDto>>("tramos");
    auto total = args.get<std::uint64_t>("totalPalabras");
    auto r = cvt::assistant::check_ranges(std::move(ranges), total);
    if (!r) return reject(r.error());
    return ok(*r);
}

// Unlike assistant_check_ranges this is a pure yes or no: null when the captions pass, the reason
// when they do not.
Answer assistant_check_captions(App&, const Args& args) {
    auto labels = args.get<std::vector<cvt::assistant::LabelDto>>("rotulos");
    auto total = args.get<std::uint64_t>("totalPalabras");
    auto r = cvt::assistant::check_captions(labels, total);
    if (!r) return reject(r.error());
    return ok_null();
}

Answer assistant_apply_corrections(App&, const Args& args) {
    auto words = args.get<std::vector<std::string>>("palabras");
    auto corrections = args.get<std::vector<cvt::assistant::CorrectionDto>>("correcciones");
    auto r = cvt::assistant::apply_corrections(std::move(words), corrections);
    if (!r) return reject(r.error());
    return ok(*r);
}

}  // namespace cvt::app::cmd

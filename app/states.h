#pragma once
// The four managed states: the only things the backend keeps between
// commands, so that running work can be found and cancelled.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_ref.h"
#include "platform/job.h"

namespace cvt::app {

struct ExportState {
    std::mutex m;
    std::optional<platform::ChildRef> child;  // the running export's FFmpeg
    bool cancelled = false;                   // cancel_export ended it
};

// The codex thread that the next one-shot question to that connector resumes.
struct ResumeRecord {
    std::string connector_id;
    std::string thread_id;
};

class App;

namespace assistant {
struct StopSlot;
}

// No two of these mutexes are ever held together.
struct AssistantState {
    // Where the conversation's reader threads send their events. The
    // readers are never joined: the state empties this when it ends, so a
    // reader that outlives the application sends nothing.
    struct EventSink {
        std::mutex m;
        const App* app = nullptr;
    };
    std::shared_ptr<EventSink> events = std::make_shared<EventSink>();
    AssistantState() = default;
    AssistantState(const AssistantState&) = delete;
    AssistantState& operator=(const AssistantState&) = delete;
    ~AssistantState() {
        std::lock_guard lk(events->m);
        events->app = nullptr;
    }

    struct ResumeSlot {
        std::mutex m;
        std::optional<ResumeRecord> record;
    };
    // Shared so that a question's blocking thread holds it on its own.
    std::shared_ptr<ResumeSlot> resume = std::make_shared<ResumeSlot>();
    // The one-shot question running now, for `assistant_stop`.
    std::mutex question_m;
    std::shared_ptr<assistant::StopSlot> question;
    // The open conversation's program, its input pipe and its connector;
    // taken in this order, one at a time.
    std::mutex conversation_stdin_m;
    platform::UniqueFd conversation_stdin;
    std::mutex conversation_child_m;
    std::optional<platform::Job> conversation_child;
    std::mutex conversation_connector_m;
    std::optional<std::string> conversation_connector;
};

// An audio-only download, which runs beside the broadcast download and is
// ended by the same cancel.
struct AudioRunSlot {
    std::optional<platform::ChildRef> child;
    bool cancelled = false;
};

struct VodDownloadState {
    std::mutex child_m;  // guards child, audio_runs, taking the turn and the two marks
    std::optional<platform::ChildRef> child;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    std::vector<AudioRunSlot*> audio_runs;
    // The order (Args::order) of the page's last cancel: a download or an
    // audio download asked for before it is cancelled when it starts.
    std::uint64_t downloads_cancelled_through = 0;
    std::uint64_t audio_cancelled_through = 0;
};

struct MontageState {
    std::mutex m;  // guards all three
    std::optional<platform::ChildRef> child;
    bool running = false;
    bool cancel = false;
};

}  // namespace cvt::app

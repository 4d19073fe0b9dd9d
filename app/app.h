#pragma once
// The application handle every command receives: managed states, dialogs,
// events and folders. Shared by the UI thread, the task pool and the
// program's own threads; it outlives them all.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "media_grants.h"
#include "platform/dialogs.h"
#include "states.h"

namespace cvt::app {

class App {
public:
    using EmitFn = std::function<void(std::string_view event, const std::string& payload_json)>;

    App(std::unique_ptr<platform::Dialogs> dialogs, EmitFn emit, std::vector<std::string> args = {});

    // Registers a state of this type unless one is there already.
    template <class S>
    void manage() {
        std::lock_guard lk(states_m_);
        states_.try_emplace(std::type_index(typeid(S)), std::shared_ptr<void>(std::make_shared<S>()));
    }
    // The registered state of this type, or null.
    template <class S>
    S* state() {
        std::lock_guard lk(states_m_);
        auto it = states_.find(std::type_index(typeid(S)));
        return it == states_.end() ? nullptr : static_cast<S*>(it->second.get());
    }

    // Files chosen through these dialogs are granted to the page.
    platform::Dialogs& dialogs() { return *dialogs_; }
    MediaGrants& media_grants() { return *grants_; }
    std::shared_ptr<const MediaGrants> media_grants_handle() const { return grants_; }
    // Sends an event to every window. Thread-safe.
    void emit(std::string_view event, const std::string& payload_json) const;
    // The program's command line after the host's own words (the start-up clip).
    const std::vector<std::string>& args() const { return args_; }

    tl::expected<std::filesystem::path, std::string> data_dir() const;
    // Empty when the executable's own path cannot be read.
    std::filesystem::path resource_dir() const;

private:
    std::shared_ptr<MediaGrants> grants_ = std::make_shared<MediaGrants>();
    std::unique_ptr<platform::Dialogs> dialogs_;
    EmitFn emit_;
    std::vector<std::string> args_;
    std::mutex states_m_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The setup hook: registers ExportState, AssistantState, VodDownloadState
// and MontageState, in that order, each empty.
void manage_app_states(App& app);

}  // namespace cvt::app

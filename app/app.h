#pragma once
// The application handle every command receives: managed states, dialogs,
// events and folders. Shared by the UI thread, the task pool and the
// program's own threads; it outlives them all.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

    // The managed states, created empty with the application.
    ExportState& export_state() { return export_; }
    AssistantState& assistant_state() { return assistant_; }
    VodDownloadState& vod_download_state() { return vod_download_; }
    MontageState& montage_state() { return montage_; }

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
    // After emit_: ended (an open conversation's program reaped, its readers
    // cut off) before the events have nowhere to go.
    ExportState export_;
    AssistantState assistant_;
    VodDownloadState vod_download_;
    MontageState montage_;
};

}  // namespace cvt::app

/*
 * Ties the application handle to its platform services: it wraps the dialogs so that chosen files
 * enter the grants, and passes events to the host's callback. The wrapper and the handle share one
 * grants object, so a path picked in a dialog is at once visible through media_grants(). Folder
 * lookups go straight to the platform layer.
 */
#include "app.h"

#include "platform/folders.h"

namespace cvt::app {

namespace {

// The user's own choice of a file is what lets the page load it.
class GrantingDialogs final : public platform::Dialogs {
public:
    GrantingDialogs(std::unique_ptr<platform::Dialogs> inner, std::shared_ptr<MediaGrants> grants)
        : inner_(std::move(inner)), grants_(std::move(grants)) {}
    std::optional<std::string> open_file(const std::vector<platform::FileFilter>& filters) override {
        return granted(inner_->open_file(filters));
    }
    // A chosen folder is handed back without a grant; only open_file and save_file pass through
    // granted().
    std::optional<std::string> open_folder() override { return inner_->open_folder(); }
    std::optional<std::string> save_file(const std::vector<platform::FileFilter>& filters,
                                         const std::string& proposed_name) override {
        return granted(inner_->save_file(filters, proposed_name));
    }
    void message(const std::string& text) override { inner_->message(text); }
    bool confirm(const std::string& text) override { return inner_->confirm(text); }

private:
    std::optional<std::string> granted(std::optional<std::string> path) {
        if (path) grants_->grant(*path);
        return path;
    }
    std::unique_ptr<platform::Dialogs> inner_;
    std::shared_ptr<MediaGrants> grants_;
};

}  // namespace

// grants_ is declared before dialogs_, so it exists when the wrapper copies it; keep that member
// order. The loop reads args_ because args has been moved from.
App::App(std::unique_ptr<platform::Dialogs> dialogs, EmitFn emit, std::vector<std::string> args)
    : dialogs_(std::make_unique<GrantingDialogs>(std::move(dialogs), grants_)),
      emit_(std::move(emit)),
      args_(std::move(args)) {
    // The start-up clip is the user's choice too.
    for (const auto& a : args_) grants_->grant(a);
}

void App::emit(std::string_view event, const std::string& payload_json) const {
    // Calling an empty std::function would throw, so without a callback the event is dropped.
    if (emit_) emit_(event, payload_json);
}

tl::expected<std::filesystem::path, std::string> App::data_dir() const { return platform::app_data_dir(); }

std::filesystem::path App::resource_dir() const { return platform::executable_dir().value_or(std::filesystem::path()); }

}  // namespace cvt::app

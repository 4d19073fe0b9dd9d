#include "app.h"

#include "platform/folders.h"

namespace cvt::app {

App::App(std::unique_ptr<platform::Dialogs> dialogs, EmitFn emit, std::vector<std::string> args)
    : dialogs_(std::move(dialogs)), emit_(std::move(emit)), args_(std::move(args)) {}

void App::emit(std::string_view event, const std::string& payload_json) const {
    if (emit_) emit_(event, payload_json);
}

tl::expected<std::filesystem::path, std::string> App::data_dir() const { return platform::app_data_dir(); }

std::filesystem::path App::resource_dir() const { return platform::executable_dir().value_or(std::filesystem::path()); }

}  // namespace cvt::app

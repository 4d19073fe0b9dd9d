/*
 * Answers dialogs from a list of JSON lines instead of a user. Paths and questions draw on the
 * same list through next_, so the script must follow the order in which the dialogs appear. Each
 * request is also recorded, and one mutex guards both the position and the record.
 */
#include "platform/dialogs.h"

#include <cstdlib>

#include "json/value.h"
#include "platform/environment.h"
#include "platform/small_file.h"
#include "text/unicode_space.h"

namespace cvt::platform {

ScriptedDialogs::ScriptedDialogs() {
    const auto f = env_value("CORVANTA_DIALOG_SCRIPT");
    // A script that cannot be read answers no dialog, as an empty one.
    const auto script = f ? read_small_file(*f) : tl::expected<std::string, SmallFileError>();
    if (!f || !script) return;
    for (std::string_view rest = *script; !rest.empty();) {
        const auto eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // With "a\nb" the break is at 1, so two characters go and "b" is left; a last line without
        // a break empties the rest.
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are skipped, so they do not use up an answer.
        if (cvt::text::trim_start_of(line, " \t").empty()) continue;
        lines_.emplace_back(line);
    }
}

ScriptedDialogs::ScriptedDialogs(std::vector<std::string> lines) : lines_(std::move(lines)) {}

std::optional<std::string> ScriptedDialogs::next_path(std::string what) {
    std::lock_guard lk(m_);
    asked_.push_back(std::move(what));
    if (next_ >= lines_.size()) return std::nullopt;
    // The line is used up even when it holds no string, so a null dismisses this dialog and later
    // answers stay in step.
    auto v = json::parse(lines_[next_++]);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<std::string> ScriptedDialogs::open_file(const std::vector<FileFilter>&) { return next_path("open"); }
std::optional<std::string> ScriptedDialogs::open_folder() { return next_path("folder"); }
std::optional<std::string> ScriptedDialogs::save_file(const std::vector<FileFilter>&, const std::string& name) {
    return next_path("save:" + name);
}

void ScriptedDialogs::message(const std::string& text) {
    std::lock_guard lk(m_);
    asked_.push_back("message:" + text);
}

bool ScriptedDialogs::confirm(const std::string& text) {
    std::lock_guard lk(m_);
    asked_.push_back("confirm:" + text);
    // A script that has run out answers no, as does a line that is not a JSON boolean.
    if (next_ >= lines_.size()) return false;
    auto v = json::parse(lines_[next_++]);
    return v && v->kind() == json::Kind::Bool && v->as_bool();
}

std::vector<std::string> ScriptedDialogs::asked() const {
    std::lock_guard lk(const_cast<std::mutex&>(m_));
    return asked_;
}

}  // namespace cvt::platform

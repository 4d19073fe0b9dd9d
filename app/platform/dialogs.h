#pragma once
// Native dialogs. The window shows GTK dialogs; the headless hosts and the
// tests answer from a script (CORVANTA_DIALOG_SCRIPT: one JSON value a line,
// a path string for a file or folder dialog, null for a dismissed one,
// true/false for a question; message boxes take no line).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cvt::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Each blocks the calling thread until the user answers; nothing means dismissed.
    virtual std::optional<std::string> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> open_folder() = 0;
    virtual std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                                 const std::string& proposed_name) = 0;
    virtual void message(const std::string& text) = 0;
    virtual bool confirm(const std::string& text) = 0;
};

class ScriptedDialogs final : public Dialogs {
public:
    // Reads the answers from the file named by CORVANTA_DIALOG_SCRIPT, if any.
    ScriptedDialogs();
    explicit ScriptedDialogs(std::vector<std::string> lines);

    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::string> open_folder() override;
    std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                         const std::string& proposed_name) override;
    void message(const std::string& text) override;
    bool confirm(const std::string& text) override;

    // What the dialogs were asked, for tests: "open", "folder", "save:<name>", "message:<text>", ...
    std::vector<std::string> asked() const;

private:
    std::optional<std::string> next_path(std::string what);
    std::mutex m_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::vector<std::string> asked_;
};

}  // namespace cvt::platform

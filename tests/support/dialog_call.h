#pragma once
// One command as the page sends it, through an application of its own whose
// file dialogs answer from `dialogs` (JSON values, as CORVANTA_DIALOG_SCRIPT
// holds them), waited for within `bound` (stretched by the suite's factor).
// The answer's JSON, or "!" and the rejection.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "support/time_scale.h"

namespace cvt::test {

inline std::string call_with_dialogs(const std::string& command, const std::string& args,
                                     std::vector<std::string> dialogs, std::chrono::seconds bound) {
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::move(dialogs)), nullptr);
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> answer;
    auto parsed = cvt::json::parse(args);
    if (!parsed) return "!bad test JSON";
    cvt::app::command_dispatcher(app, command, std::move(*parsed), [&](cvt::app::Answer a) {
        std::lock_guard lk(m);
        answer = a ? *a : "!" + a.error();
        cv.notify_all();
    });
    std::unique_lock lk(m);
    cv.wait_for(lk, scaled(bound), [&] { return answer.has_value(); });
    return answer.value_or("!no answer");
}

}  // namespace cvt::test

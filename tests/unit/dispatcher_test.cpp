// The dispatcher in-process: exact names, one answer per taken call, one
// runtime for every task, and the invoke key's alphabet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "platform/random.h"
#include "runtime.h"

namespace {

using namespace cvt::app;

struct Fixture {
    App app{std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
            [](std::string_view, const std::string&) {}};
};

// Collects the answers of the calls it is given, counting them per call.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<Answer>> by_call;

    Responder responder() {
        std::size_t idx = 0;
        {
            std::lock_guard lk(m);
            idx = by_call.size();
            by_call.emplace_back();
        }
        return [this, idx](Answer a) {
            std::lock_guard lk(m);
            by_call[idx].push_back(std::move(a));
            cv.notify_all();
        };
    }
    // Waits until every call has an answer, then a little more for a stray second one.
    void wait_all() {
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] {
            for (const auto& c : by_call)
                if (c.empty()) return false;
            return true;
        });
        lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

cvt::json::Value args(const char* text) {
    auto v = cvt::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : cvt::json::Value::object();
}

TEST(Dispatcher, RuntimeIsCreatedOnceAndEveryCallAnsweredOnce) {
    Fixture f;
    Answers answers;
    const int before = Runtime::created();
    ASSERT_LE(before, 1);
    // Two task calls whose arguments are refused: the refusal comes from the task.
    ASSERT_TRUE(command_dispatcher(f.app, "mp4_rehacer", args("{}"), answers.responder()));
    EXPECT_EQ(Runtime::created(), 1);
    ASSERT_TRUE(command_dispatcher(f.app, "waveform_peaks", args(R"({"path":"a","buckets":-1})"), answers.responder()));
    // And synchronous ones, answered before the dispatcher returns.
    ASSERT_TRUE(command_dispatcher(f.app, "cancel_export", args("{}"), answers.responder()));
    ASSERT_TRUE(command_dispatcher(f.app, "probe_clip", args(R"({"path":5})"), answers.responder()));
    answers.wait_all();
    EXPECT_EQ(Runtime::created(), 1);

    std::lock_guard lk(answers.m);
    ASSERT_EQ(answers.by_call.size(), 4u);
    for (const auto& c : answers.by_call) ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(answers.by_call[0][0].error(),
              "invalid args `path` for command `mp4_rehacer`: command mp4_rehacer missing required key path");
    EXPECT_EQ(answers.by_call[1][0].error(),
              "invalid args `buckets` for command `waveform_peaks`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(*answers.by_call[2][0], "false");
    EXPECT_EQ(answers.by_call[3][0].error(),
              "invalid args `path` for command `probe_clip`: invalid type: integer `5`, expected a string");
}

TEST(Dispatcher, OnlyExactNamesAreTaken) {
    Fixture f;
    int calls = 0;
    auto count = [&](Answer) { ++calls; };
    for (const char* name : {"Cancel_export", "cancel_export ", " cancel_export", "cancel_expor", "CANCEL_EXPORT", "",
                             "cancel_export\n", "a_name_that_is_far_longer_than_any_command_name"}) {
        EXPECT_FALSE(command_dispatcher(f.app, name, args("{}"), count)) << name;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(not_found_text("Cancel_export"), "Command Cancel_export not found");
    // Every name of the table is found, and finds itself.
    std::set<std::string_view> names;
    for (const auto& c : command_table()) {
        EXPECT_EQ(find_command(c.name), &c);
        names.insert(c.name);
    }
    EXPECT_EQ(names.size(), command_table().size());
    // The 75 commands of the page, and the stop of a running assistant question.
    EXPECT_EQ(command_table().size(), 76u);
}

TEST(InvokeKey, Z85) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(cvt::platform::z85_encode(hello, sizeof hello), "HelloWorld");
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::string a = cvt::platform::make_invoke_key();
    std::string b = cvt::platform::make_invoke_key();
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(b.size(), 20u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
}

}  // namespace

// The batch command's one argument read through `invoke`: every fault of the
// request is refused with the argument reader's text before anything runs
// (no folder made, no event), and what the reader lets through reaches the
// command.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"
#include "invoke_host.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt::test;

using Keys = std::vector<std::pair<std::string, std::string>>;

// The literals join into one JSON object, with a value for each stream field the reader asks for.
// It is JSON text already, so `object_of` pastes it in without quotes.
const std::string kStream =
    R"({"id":"77","broadcaster_id":"b","broadcaster_login":"canal","title":"Directo","game_id":"g",)"
    R"("game_name":"Juego","url":"https://example.invalid/77","thumbnail_url":"","created_at":"2026-01-01T00:00:00Z",)"
    R"("duration_ms":3600000,"view_count":7})";

// Values are JSON text, so a string carries its own quotes, and the path goes in unescaped. The
// faults test takes these keys out one at a time and expects a missing-field refusal for each, so
// an optional key added here would break it.
Keys base_request(const fs::path& dest) {
    return {{"captions", "false"},
            {"stream", kStream},
            {"moments", "[]"},
            {"destination", "\"" + dest.string() + "\""},
            {"template_id", "\"vertical\""},
            {"quality", "\"720\""},
            {"download_mode", "\"fast\""},
            {"language", "\"es\""},
            {"blurred_background", "false"},
            {"video_quality", "23"}};
}

// Pairs are written in order and repeats are kept, which the duplicate-key cases rely on: `a`=1
// and `a`=2 give {"a":1,"a":2}. The comma goes in once the text is longer than its opening brace.
std::string object_of(const Keys& keys) {
    std::string s = "{";
    for (const auto& [k, v] : keys) s += (s.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
    return s + "}";
}

// Takes its own copy, as do the two helpers below, so `base` can serve every case.
Keys without(Keys keys, const std::string& key) {
    std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
    return keys;
}
// A key already there keeps its place and gets the new value; one not there is added at the end.
Keys with(Keys keys, const std::string& key, const std::string& value) {
    for (auto& kv : keys)
        if (kv.first == key) {
            kv.second = value;
            return keys;
        }
    keys.emplace_back(key, value);
    return keys;
}
// An absent key comes back unrepeated, so the caller must add an optional one first.
Keys twice(Keys keys, const std::string& key) {
    for (const auto& kv : keys)
        if (kv.first == key) {
            keys.push_back(kv);
            // Needed for more than speed: push_back may move the vector's storage, and the loop's
            // iterators would then point at freed memory.
            break;
        }
    return keys;
}

// Compared as part of the whole last line of stderr, so wording and backquotes must match exactly.
const std::string kPrefix = "invalid args `request` for command `montage_batch`: ";

class BatchRequestInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("batch-request");
        // The folder has to exist: fs::is_empty throws on a missing path, and an empty folder is
        // the sign that no batch began.
        dest_ = dir_ / "lotes";
        fs::create_directories(dest_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Changes nothing in the fixture, since worker threads call it at the same time.
    ProcessResult call(const std::string& args) { return run_process({CVT_EXE, "invoke", "montage_batch", args}); }
    // All cases share `dest_` and are checked after the last one has run, so a folder made by one
    // of them fails the check under every case's name.
    void expect_nothing_ran(const ProcessResult& r) {
        EXPECT_TRUE(fs::is_empty(dest_));
        EXPECT_EQ(r.err.find("montage://progress"), std::string::npos) << r.err;
    }
    fs::path dir_, dest_;
};

TEST_F(BatchRequestInvoke, FaultsAreRefusedWithTheReadersText) {
    const Keys base = base_request(dest_);
    struct Case {
        std::string name;
        std::string args;
        std::string text;
    };
    std::vector<Case> cases;
    for (const auto& [key, value] : base)
        cases.push_back({"missing " + key, R"({"request":)" + object_of(without(base, key)) + "}",
                         kPrefix + "missing field `" + key + "`"});
    for (const char* key : {"quality", "moments", "caption_style"}) {
        // `base` has no caption_style, and `twice` would leave it unrepeated; an empty object is
        // put in first.
        Keys k = std::string(key) == "caption_style" ? with(base, key, "{}") : base;
        cases.push_back({std::string("twice ") + key, R"({"request":)" + object_of(twice(k, key)) + "}",
                         kPrefix + "duplicate field `" + key + "`"});
    }
    // Each row has one value replaced or added. Where several fields are absent, the text names
    // one: {"id":"77"} is refused for `broadcaster_id` alone. 256 is one past the largest u8 and
    // so a wrong value, while 23.5 is a wrong type.
    const std::vector<std::tuple<std::string, std::string, std::string>> wrong = {
        {"captions", R"("sí")", R"(invalid type: string "sí", expected a boolean)"},
        {"moments", "{}", "invalid type: map, expected a sequence"},
        {"moments", R"([{"start_ms":0,"end_ms":60000}])", "missing field `title`"},
        {"moments", R"([{"title":"a","start_ms":-1,"end_ms":60000}])", "invalid value: integer `-1`, expected u64"},
        {"moments", R"([{"title":"a","start_ms":0,"end_ms":"60000"}])",
         R"(invalid type: string "60000", expected u64)"},
        {"stream", "null", "invalid type: null, expected struct StreamInfo"},
        {"stream", R"({"id":"77"})", "missing field `broadcaster_id`"},
        {"destination", "7", "invalid type: integer `7`, expected a string"},
        {"video_quality", "256", "invalid value: integer `256`, expected u8"},
        {"video_quality", "23.5", "invalid type: floating point `23.5`, expected u8"},
        {"blurred_background", "null", "invalid type: null, expected a boolean"},
        {"caption_grouping", R"({"max_words":3})", "missing field `max_chars`"},
        {"caption_style", R"({"bold":"sí"})", R"(invalid type: string "sí", expected a boolean)"},
        {"model", "5", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [key, value, text] : wrong)
        cases.push_back(
            {key + " = " + value, R"({"request":)" + object_of(with(base, key, value)) + "}", kPrefix + text});
    cases.push_back({"no request", "{}", kPrefix + "command montage_batch missing required key request"});
    cases.push_back(
        {"request null", R"({"request":null})", kPrefix + "invalid type: null, expected struct BatchRequest"});

    // Four editors at a time: each start is most of a case's cost.
    std::vector<ProcessResult> results(cases.size());
    // Hands out the case numbers. `results` has its full size before the threads start, so each
    // thread writes to slots of its own and no lock is needed.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // An index is taken before it is tested, so each worker ends on one too high: with 29
            // cases, `next` finishes at 33.
            for (std::size_t i; (i = next++) < cases.size();) results[i] = call(cases[i].args);
        });
    // The checks wait for the join, which makes the results readable here; SCOPED_TRACE also names
    // cases just for the thread it is set in.
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const ProcessResult& r = results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.last_err_line(), c.text);
        expect_nothing_ran(r);
    }
}

// The command may still fail for reasons of its own, so neither its exit code nor its output is
// checked.
TEST_F(BatchRequestInvoke, OptionalRecordsAndUnknownKeysReachTheCommand) {
    const Keys base = base_request(dest_);
    const std::vector<std::pair<std::string, Keys>> cases = {
        {"optional records absent", base},
        {"optional records null",
         with(with(with(base, "caption_grouping", "null"), "caption_style", "null"), "model", "null")},
        {"optional records given",
         with(
             with(
                 with(
                     base, "caption_grouping",
                     R"({"max_words":3,"max_chars":20,"gap_break_ms":400,"max_duration_ms":2000,"min_duration_ms":300})"),
                 "caption_style", R"({"font_size":80})"),
             "model", R"("base")")},
        {"unknown keys", with(with(base, "otra_cosa", R"({"x":[1,2,3]})"), "momentos", "5")},
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name);
        // rfind from position 0 matches at the start of the line alone, so npos means the line
        // does not begin with the refusal.
        const ProcessResult r = call(R"({"request":)" + object_of(keys) + "}");
        // Whatever the command answers, it is not the reader's refusal.
        EXPECT_EQ(r.last_err_line().rfind("invalid args", 0), std::string::npos) << r.err;
    }
}

}  // namespace

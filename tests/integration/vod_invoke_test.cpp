// The library lookup and the download cancel through the invoke host.
#include <gtest/gtest.h>

#include "config.h"
#include "host_process.h"
#include "json/value.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// An output stream does not create missing folders, so the parents are made first. The temporary
// stream closes at the end of the statement, so the text is on disk before the next command
// starts.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds the JSON by plain concatenation. The media path goes in unescaped, so it must not contain
// quotes or backslashes.
std::string record(const fs::path& media, std::uint64_t origin, std::uint64_t covers) {
    return R"({"schema_version": 1, "provider": "twitch", "video_id": "123", "broadcaster_id": "9",
  "broadcaster_login": "canal", "title": "Directo", "game_id": "", "game_name": "", "created_at": "",
  "duration_ms": 5000, "url": "", "quality": "720", "media_path": ")" +
           media.string() + R"(", "downloaded_at_unix_ms": 7, "markers": [], "origin_ms": )" + std::to_string(origin) +
           R"(, "covers_ms": )" + std::to_string(covers) + "}";
}

}  // namespace

TEST(VodInvoke, CachedRecordingAndCancelWithNothingRunning) {
    fs::path dir = fresh_dir("vod-invoke");
    // Points the child's data folder into the fresh directory, so the lookups see just the records
    // written below.
    std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir / "data").string()}};
    auto invoke = [&](const std::string& command, const std::string& args) {
        return run({CVT_EXE, "invoke", command, args}, env, dir);
    };

    // Must run before the first put, which creates the vods folder.
    auto r = invoke("cached_twitch_vod", R"({"videoId":"123"})");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");  // no vods folder at all

    fs::path vods = dir / "data" / std::string(cvt::app::config::kIdentifier) / "vods";
    put(dir / "whole.mp4", "x");
    put(dir / "range.mp4", "x");
    put(vods / "123.json", record(dir / "whole.mp4", 0, 0));
    put(vods / "123-1000-4000.json", record(dir / "range.mp4", 1000, 4000));

    // A null range must act like an absent one. A start of 500 lies before the range record's
    // origin of 1000, so the whole recording is expected; 2000 lies after it. Malformed or empty
    // ids still exit with 0 and print null.
    struct Case {
        std::string args;
        std::string media;  // empty: null
    } cases[] = {
        {R"({"videoId":"123"})", "whole.mp4"},
        {R"({"videoId":"123","fromMs":null,"toMs":null})", "whole.mp4"},
        {R"({"videoId":"123","fromMs":2000,"toMs":5000})", "range.mp4"},
        {R"({"videoId":"123","fromMs":500,"toMs":5000})", "whole.mp4"},
        {R"({"videoId":"12x"})", ""},
        {R"({"videoId":""})", ""},
    };
    for (const auto& c : cases) {
        r = invoke("cached_twitch_vod", c.args);
        ASSERT_EQ(r.code, 0) << c.args << "\n" << r.err;
        if (c.media.empty()) {
            EXPECT_EQ(r.out, "null\n") << c.args;
            continue;
        }
        auto v = cvt::json::parse(r.out);
        ASSERT_TRUE(v) << r.out;
        ASSERT_TRUE(v->is_object()) << r.out;
        ASSERT_EQ(v->members().size(), 3u);
        // Members are checked by position, so their order in the output matters too.
        EXPECT_EQ(v->members()[0].first, "path");
        EXPECT_EQ(v->members()[0].second.as_string(), (dir / c.media).string()) << c.args;
        EXPECT_EQ(v->members()[1].first, "metadata");
        EXPECT_EQ(v->members()[1].second.find("video_id")->as_string(), "123");
        EXPECT_EQ(v->members()[2].first, "reused");
        EXPECT_TRUE(v->members()[2].second.as_bool());
    }

    // A negative start fails the command, unlike a malformed id, which is answered with null.
    r = invoke("cached_twitch_vod", R"({"videoId":"123","fromMs":-1})");
    EXPECT_EQ(r.code, 1);
    r = invoke("cancel_twitch_vod_download", "{}");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "false\n");
}

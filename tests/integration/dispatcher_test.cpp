// The command channel's rules as the page meets them, through the invoke
// host of the real executable.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "testbed/run_process.h"

namespace {

using cvt::test::ProcessResult;

// Runs one command per child process and compares its exit code, standard output and last line of
// standard error. The table of rejections feeds a parameterised test, and a second test covers the
// cancels; both go through this helper. The data folder is made at the first call and passed to
// every later one in the same test process, so calls share whatever the program keeps there.
ProcessResult invoke_in_cwd(const std::string& command, const std::string& json) {
    static const std::string data_dir = [] {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/cvt-dispatch-XXXXXX";
        const char* d = mkdtemp(tmpl);
        // mkdtemp returns null on failure, and a std::string must not be built from null; /tmp
        // itself then serves as the folder.
        return std::string(d ? d : "/tmp");
    }();
    return cvt::test::run_process({CVT_EXE, "invoke", command, json}, {"XDG_DATA_HOME=" + data_dir});
}

// The text is the whole last line of standard error, compared for equality, so a change of one
// character in a message fails its row.
struct Rejection {
    const char* command;
    const char* args;
    const char* text;
};

// Rows differ in one fault where they can. For example 4294967296 is one more than a u32 holds, so
// it is an invalid value, while 1.5 is not an integer at all and gives an invalid type. The row
// with canvasWidth -1 has two faults and must report the project, although canvasWidth comes first
// in the JSON.
const Rejection kRejections[] = {
    // Only exact names are taken.
    {"Cancel_export", "{}", "Command Cancel_export not found"},
    {"cancel_export ", "{}", "Command cancel_export  not found"},
    {"CANCEL_MONTAGE_BATCH", "{}", "Command CANCEL_MONTAGE_BATCH not found"},
    // A missing key, then a value of the wrong type.
    {"probe_clip", "{}", "invalid args `path` for command `probe_clip`: command probe_clip missing required key path"},
    {"probe_clip", R"({"path":5})",
     "invalid args `path` for command `probe_clip`: invalid type: integer `5`, expected a string"},
    {"probe_clip", R"({"Path":"/x"})",
     "invalid args `path` for command `probe_clip`: command probe_clip missing required key path"},
    // The first failing argument ends the call, in the command's order.
    {"check_platform_overlaps", R"({"project":{"tracks":5}})",
     "invalid args `project` for command `check_platform_overlaps`: invalid type: integer `5`, expected a sequence"},
    {"check_platform_overlaps", R"({"canvasWidth":-1,"project":{"tracks":[{"items":[]}]}})",
     "invalid args `project` for command `check_platform_overlaps`: missing field `visible`"},
    {"check_platform_overlaps", R"({"project":{"tracks":[],"tracks":[]},"platform":"tiktok"})",
     "invalid args `project` for command `check_platform_overlaps`: duplicate field `tracks`"},
    {"check_platform_overlaps", R"({"project":{"tracks":[]},"platform":"tiktok","canvasWidth":1.5})",
     "invalid args `canvasWidth` for command `check_platform_overlaps`: invalid type: floating point `1.5`, "
     "expected u32"},
    {"check_platform_overlaps", R"({"project":{"tracks":[]},"platform":"tiktok","canvasWidth":4294967296})",
     "invalid args `canvasWidth` for command `check_platform_overlaps`: invalid value: integer `4294967296`, "
     "expected u32"},
    // Task commands read their arguments by the same rules.
    {"mp4_rehacer", "{}",
     "invalid args `path` for command `mp4_rehacer`: command mp4_rehacer missing required key path"},
    {"assistant_selftest", R"({"connectorId":null})",
     "invalid args `connectorId` for command `assistant_selftest`: invalid type: null, expected a string"},
    {"waveform_peaks", R"({"path":"/x","buckets":"10"})",
     "invalid args `buckets` for command `waveform_peaks`: invalid type: string \"10\", expected u64"},
    // A read request still meets the batch's own checks: this broadcast's page is not its own.
    {"montage_batch",
     R"({"request":{"captions":false,"stream":{"id":"1","broadcaster_id":"2","broadcaster_login":"a","title":"t",)"
     R"("game_id":"","game_name":"","url":"","thumbnail_url":"","created_at":"","duration_ms":1,"view_count":0},)"
     R"("moments":[],"destination":"/nonexistent","template_id":"x","quality":"720","download_mode":"fast",)"
     R"("language":"es","blurred_background":false,"video_quality":23}})",
     "La URL y el identificador del VOD no corresponden al mismo directo."},
};

class InvokeRejects : public ::testing::TestWithParam<Rejection> {};

// A rejection leaves standard output empty, so its text can be found on standard error alone.
TEST_P(InvokeRejects, WithTheExactText) {
    const Rejection& r = GetParam();
    ProcessResult p = invoke_in_cwd(r.command, r.args);
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.last_err_line(), r.text);
}

INSTANTIATE_TEST_SUITE_P(Table, InvokeRejects, ::testing::ValuesIn(kRejections));

// Each call is a fresh process, so no earlier job can be running in it. Having nothing to cancel
// counts as success: exit code 0 and the answer false.
TEST(Invoke, CancelsWithNothingRunningAnswerFalse) {
    for (const char* command : {"cancel_export", "cancel_twitch_vod_download", "cancel_montage_batch"}) {
        ProcessResult p = invoke_in_cwd(command, "{}");
        EXPECT_EQ(p.code, 0) << command << ": " << p.err;
        EXPECT_EQ(p.out, "false\n") << command;
    }
}

}  // namespace

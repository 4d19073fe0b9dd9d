// The pure side of a batch montage: the request as the reader takes it, the
// clip and progress records as written, the trim's argument list, the
// progress line rule and the bounded reading of FFmpeg's outputs.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/ffmpeg_lines.h"
#include "batch/request.h"
#include "json/value.h"
#include "support/json_doc.h"

namespace {

using namespace cvt::batch;

// Pasted whole into the request as the value of "stream". Its id and its length of 3600000 ms are
// read back by the reader test, so changing either here means changing it there.
const std::string kStream =
    R"({"id":"v1","broadcaster_id":"b","broadcaster_login":"canal","title":"Directo","game_id":"g",)"
    R"("game_name":"Juego","url":"https://example.invalid/v1","thumbnail_url":"","created_at":"2026-01-01T00:00:00Z",)"
    R"("duration_ms":3600000,"view_count":7})";

// The extra text goes just before the closing brace, so it must be empty or start with a comma.
// The moments array is also searched for literally by the test with a hundred thousand moments,
// and its spelling cannot change in one place alone.
std::string request_with(const std::string& extra) {
    return R"({"captions":true,"stream":)" + kStream +
           R"(,"moments":[{"title":"Uno","start_ms":1000,"end_ms":61000}],"destination":"/tmp/lotes",)"
           R"("template_id":"vertical","quality":"720","download_mode":"fast","language":"es",)"
           R"("blurred_background":false,"video_quality":23)" +
           extra + "}";
}

// An absent key and an explicit null both read as no value, but an empty object counts as given:
// "caption_style":{} sets the style. Keys the reader does not know are passed over without an
// error. The required fields are checked again in each row, so an optional key cannot disturb them
// unnoticed.
TEST(BatchRequestReader, ReadsEveryKeyAndTreatsOptionalRecordsAsNone) {
    struct Case {
        const char* name;
        std::string extra;
        bool grouping, style, model;
    };
    const std::vector<Case> cases = {
        {"absent", "", false, false, false},
        {"null", R"(,"caption_grouping":null,"caption_style":null,"model":null)", false, false, false},
        {"given",
         R"(,"caption_grouping":{"max_words":3,"max_chars":20,"gap_break_ms":400,"max_duration_ms":2000,)"
         R"("min_duration_ms":300},"caption_style":{},"model":"small")",
         true, true, true},
        {"unknown keys", R"(,"otra":[1,2],"extra":{"a":1})", false, false, false},
    };
    for (const auto& c : cases) {
        // Names the row in the messages of the checks below, which otherwise look the same for all
        // four.
        SCOPED_TRACE(c.name);
        auto r = read_batch_request(cvt::test::doc(request_with(c.extra)));
        // Stops before r is dereferenced below, and prints the reader's own error as the reason.
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->captions);
        EXPECT_EQ(r->stream.id, "v1");
        EXPECT_EQ(r->stream.duration_ms, 3600000u);
        ASSERT_EQ(r->moments.size(), 1u);
        EXPECT_EQ(r->moments[0].title, "Uno");
        EXPECT_EQ(r->moments[0].start_ms, 1000u);
        EXPECT_EQ(r->moments[0].end_ms, 61000u);
        EXPECT_EQ(r->destination, "/tmp/lotes");
        EXPECT_EQ(r->template_id, "vertical");
        EXPECT_EQ(r->quality, "720");
        EXPECT_EQ(r->download_mode, "fast");
        EXPECT_EQ(r->language, "es");
        EXPECT_FALSE(r->blurred_background);
        EXPECT_EQ(r->video_quality, 23);
        EXPECT_EQ(r->caption_grouping.has_value(), c.grouping);
        EXPECT_EQ(r->caption_style.has_value(), c.style);
        EXPECT_EQ(r->model.has_value(), c.model);
    }
}

// The JSON is built by hand and swapped into an ordinary request, so the other fields stay valid
// and only the size of the list is unusual.
TEST(BatchRequestReader, ReadsAHundredThousandMoments) {
    // The count is the run's to refuse; the reader only has to cope.
    std::string moments = "[";
    // The products are computed as int and fit: the last moment starts at 99999000 ms and ends at
    // 100059000. Raising the count beyond about two million would overflow.
    for (int i = 0; i < 100000; ++i) {
        if (i) moments += ',';
        moments += R"({"title":"Momento con un título","start_ms":)" + std::to_string(i * 1000) + R"(,"end_ms":)" +
                   std::to_string(i * 1000 + 60000) + "}";
    }
    moments += "]";
    std::string text = request_with("");
    const std::string one = R"([{"title":"Uno","start_ms":1000,"end_ms":61000}])";
    // If the text of one no longer matches the request byte for byte, find returns npos and
    // replace throws std::out_of_range, so a mismatch cannot pass as a list with one moment.
    text.replace(text.find(one), one.size(), moments);
    auto r = read_batch_request(cvt::test::doc(text));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->moments.size(), 100000u);
    // The last index is 99999, hence 99999000 ms. Checking the last moment as well as the size
    // shows that the tail of the list was read in order.
    EXPECT_EQ(r->moments.back().start_ms, 99999000u);
}

// Unset optional fields are written as null and an empty warning list as [], so a record has the
// same keys at every stage. A new record says "pending" without being told to, which makes that
// the default status. Quotes in the title are escaped.
TEST(BatchClipResultWriter, CompactWithNullsAndKeysInOrder) {
    BatchClipResult fresh;
    fresh.title = "Jugada \"buena\"";
    fresh.start_ms = 22650;
    fresh.end_ms = 82650;
    EXPECT_EQ(write_batch_clip_json(fresh),
              R"({"title":"Jugada \"buena\"","start_ms":22650,"end_ms":82650,"status":"pending",)"
              R"("project_path":null,"video_path":null,"error":null,"warnings":[]})");

    // A failed clip may still have a project: its path is written next to a null video path and
    // the error. Title and limits come from the copy and must not change.
    BatchClipResult failed = fresh;
    failed.status = std::string(kClipFailed);
    failed.project_path = "/l/001-22650/proyecto.cvtclip";
    failed.error = "FFmpeg no terminó el clip: x";
    failed.warnings = {"a", "b"};
    EXPECT_EQ(write_batch_clip_json(failed),
              R"({"title":"Jugada \"buena\"","start_ms":22650,"end_ms":82650,"status":"failed",)"
              R"("project_path":"/l/001-22650/proyecto.cvtclip","video_path":null,)"
              R"("error":"FFmpeg no terminó el clip: x","warnings":["a","b"]})");
}

// A percentage keeps its decimal even when whole, 50.0 and not 50, and the ellipsis is written as
// the character itself, not as an escape. The result is null until the clip has ended and then
// holds the complete clip record, nested.
TEST(BatchProgressWriter, KeysInOrderWithAndWithoutResult) {
    BatchProgress p;
    p.index = 1;
    p.total = 3;
    p.title = "Dos";
    p.stage = "Recortando el momento…";
    p.percent = 50.0;
    EXPECT_EQ(write_batch_progress_json(p),
              R"({"index":1,"total":3,"title":"Dos","stage":"Recortando el momento…","percent":50.0,"result":null})");

    p.stage = "Clip terminado";
    p.percent = 100.0;
    // The optional needs a value before its members can be set through the arrow. The two limits
    // are left alone and come out as 0.
    p.result = BatchClipResult{};
    p.result->title = "Dos";
    p.result->status = std::string(kClipCancelled);
    p.result->error = "Lote cancelado.";
    EXPECT_EQ(write_batch_progress_json(p),
              R"({"index":1,"total":3,"title":"Dos","stage":"Clip terminado","percent":100.0,"result":)"
              R"({"title":"Dos","start_ms":0,"end_ms":0,"status":"cancelled","project_path":null,)"
              R"("video_path":null,"error":"Lote cancelado.","warnings":[]}})");
}

// The list is compared whole because FFmpeg gives meaning to the order: -ss before -i seeks in the
// input, and options after it belong to the output. -t takes a length and not an end, so 20000 to
// 80000 ms gives 60.000. The question mark in 0:a? lets a recording without sound through, and
// -progress pipe:1 puts the progress lines on standard output.
TEST(BatchTrimArgs, Golden) {
    const std::vector<std::string> expected = {"-hide_banner", "-loglevel", "error",    "-nostdin",
                                               "-y",           "-ss",       "20.000",   "-i",
                                               "/v/rec.mp4",   "-t",        "60.000",   "-map",
                                               "0:v:0",        "-map",      "0:a?",     "-c:v",
                                               "libx264",      "-preset",   "veryfast", "-crf",
                                               "16",           "-pix_fmt",  "yuv420p",  "-c:a",
                                               "aac",          "-b:a",      "192k",     "-movflags",
                                               "+faststart",   "-progress", "pipe:1",   "/o/origen.partial.mp4"};
    EXPECT_EQ(batch_trim_args("/v/rec.mp4", 20000, 80000, "/o/origen.partial.mp4"), expected);
}

// The length is worked out in whole milliseconds and then split into seconds and three digits:
// 72984 - 12317 = 60667 gives 60.667. In the last row the end is the largest 64-bit value and the
// difference is 615, so 0.615.
TEST(BatchTrimArgs, SecondsWithThreeDecimals) {
    struct Case {
        std::uint64_t start, end;
        const char* ss;
        const char* t;
    };
    const Case cases[] = {
        {0, 500, "0.000", "0.500"},
        {12317, 72984, "12.317", "60.667"},
        {1, 60001, "0.001", "60.000"},
        // Exact far from zero, where a double would round.
        {18446744073709551000u, 18446744073709551615u, "18446744073709551.000", "0.615"},
    };
    for (const auto& c : cases) {
        auto a = batch_trim_args("in", c.start, c.end, "out");
        // The size is checked before indexing. Position 6 is the value after -ss and position 10
        // the one after -t, so an argument added before them shifts both and the numbers here must
        // follow.
        ASSERT_EQ(a.size(), 32u);
        EXPECT_EQ(a[6], c.ss) << c.start;
        EXPECT_EQ(a[10], c.t) << c.start << "-" << c.end;
    }
}

// Of forty lines pushed, the first 28 are dropped and 29 to 40 remain, oldest first. They are
// joined by line breaks with none at the end, and a tail without lines gives an empty string.
TEST(StderrTail, KeepsTheLastTwelveLinesInOrder) {
    StderrTail tail;
    EXPECT_EQ(tail.joined(), "");
    for (int i = 1; i <= 40; ++i) tail.push("línea " + std::to_string(i));
    std::string expected;
    for (int i = 29; i <= 40; ++i) {
        if (i > 29) expected += '\n';
        expected.append("línea ").append(std::to_string(i));
    }
    EXPECT_EQ(tail.joined(), expected);

    // An empty line is kept as a line, so the result starts with a line break. Below the limit
    // nothing is dropped.
    StderrTail few;
    few.push("");
    few.push("solo");
    EXPECT_EQ(few.joined(), "\nsolo");
}

// A line of 1048576 bytes is cut to kMaxLineBytes, keeping its beginning, so one endless line
// cannot grow the tail without bound. Each invalid byte becomes its own U+FFFD, the three bytes EF
// BF BD: \xff\xfe gives two of them, and the valid text around them is untouched.
TEST(StderrTail, BoundsEachLineAndMendsBrokenText) {
    StderrTail tail;
    tail.push(std::string(1 << 20, 'x'));
    tail.push("nombre \xff\xfe roto");
    const std::string out = tail.joined();
    EXPECT_EQ(out, std::string(StderrTail::kMaxLineBytes, 'x') + "\nnombre \xEF\xBF\xBD\xEF\xBF\xBD roto");
}

}  // namespace

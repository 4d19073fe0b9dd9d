// Reading the two export requests and the records they carry, with the
// reader's exact fault texts.

#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "output/export_request.h"

namespace {

using namespace cvt;
using output::ExportRequest;
using output::ProjectExportRequest;

// These strings are object bodies without braces, so a test can append fields before closing them.
// This one leaves out blurred_background, which a clip request must have, and writes gain_db as a
// whole number to show that it reads as a float.
const std::string kClip =
    R"("source_path":"a.mp4","source_width":1920,"source_height":1080,"segments":[{"start_ms":0,"end_ms":1000}],)"
    R"("layers":[],"audio_tracks":[{"index":0,"label":"Pista 1","muted":false,"gain_db":3}],"normalize":true,)"
    R"("fps":30,"quality":23)";
// The segment is written as an array, [1000,2500]: records can be read by position as well as by
// key.
const std::string kProject =
    R"("source_path":"a.mp4","project":{"tracks":[]},"segments":[[1000,2500]],"audio_tracks":[],"normalize":false,)"
    R"("fps":30,"quality":23)";
// Has no audio_tracks, so a case can add its own faulty list without repeating a key.
const std::string kProjectSilent =
    R"("source_path":"a.mp4","project":{"tracks":[]},"segments":[],"normalize":false,"fps":30,"quality":23)";

// Parses first, then reads the record. Text that does not even parse gets its own prefix, so a
// typo in a test cannot pass for one of the reader's faults.
template <class T>
tl::expected<T, std::string> read(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return tl::unexpected("BAD TEST JSON: " + text);
    return json::read_value<T>(*v);
}

TEST(ExportRequest, ProjectDefaults) {
    // A null caption_style reads the same as one left out, which the nullopt check below confirms.
    auto r = read<ProjectExportRequest>("{" + kProject + R"(,"captionsEnabled":true,"caption_style":null})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->image_sources.empty());
    EXPECT_TRUE(r->mute_ranges.empty());
    EXPECT_TRUE(r->caption_words.empty());
    EXPECT_FALSE(r->captions_enabled);  // a camelCase key is just another unknown key
    EXPECT_FALSE(r->blurred_background);
    EXPECT_EQ(r->music, std::nullopt);
    EXPECT_EQ(r->caption_style, std::nullopt);
    EXPECT_EQ(r->caption_grouping, std::nullopt);
    EXPECT_EQ(r->output_size, std::nullopt);
    EXPECT_EQ(r->segments, (std::vector<project::SegmentDto>{{1000, 2500}}));

    // The clip request reads once blurred_background is present; the project request above did
    // without it and got false.
    auto c = read<ExportRequest>("{" + kClip + R"(,"blurred_background":false})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->audio_tracks.at(0).gain_db, 3.0f);
    EXPECT_FALSE(c->captions_enabled);
}

// Exact texts matter here, down to the backticks. An unknown key such as blurredBackground does
// not stand in for the required one, and null is not accepted for a list that may be left out. For
// arrays, the length reported for a short one is the position of the first required element
// missing, while surplus elements get a different message.
TEST(ExportRequest, FaultTexts) {
    // The flag picks which request type the text is read as; the text is a whole JSON document,
    // not always an object.
    struct Case {
        bool project;
        std::string text;
        std::string error;
    } cases[] = {
        {false, "{" + kClip + "}", "missing field `blurred_background`"},
        {false, "{" + kClip + R"(,"blurredBackground":true})", "missing field `blurred_background`"},
        {true, "{" + kProject + R"(,"caption_words":null})", "invalid type: null, expected a sequence"},
        {true, "{" + kProject + R"(,"mute_ranges":[[1000]]})",
         "invalid length 1, expected struct SegmentDto with 2 elements"},
        {true, "{" + kProject + R"(,"mute_ranges":[{"start_ms":-1,"end_ms":5}]})",
         "invalid value: integer `-1`, expected u64"},
        {true, "{" + kProject + R"(,"mute_ranges":[{"start_ms":1.5,"end_ms":5}]})",
         "invalid type: floating point `1.5`, expected u64"},
        {true, "{" + kProject + R"(,"caption_words":[5]})",
         "invalid type: integer `5`, expected struct TranscriptionWordDto"},
        {true, "{" + kProject + R"(,"caption_words":[[1,2]]})",
         "invalid length 2, expected struct TranscriptionWordDto with 3 elements"},
        {true, "{" + kProject + R"(,"captions_enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {true, "{" + kProjectSilent + R"(,"audio_tracks":[{"index":0,"label":"a","gain_db":0}]})",
         "missing field `muted`"},
        {true, "{" + kProjectSilent + R"(,"audio_tracks":[[0,"a",false]]})",
         "invalid length 3, expected struct AudioTrackDto with 4 elements"},
        {true, "{" + kProjectSilent + R"(,"audio_tracks":[[0,"a",false,0,1]]})",
         "invalid length 5, expected fewer elements in array"},
        {true, "{" + kProjectSilent + R"(,"audio_tracks":["x"]})",
         "invalid type: string \"x\", expected struct AudioTrackDto"},
        {false, R"("x")", "invalid type: string \"x\", expected struct ExportRequest"},
        {false, "[]", "invalid length 0, expected struct ExportRequest with 15 elements"},
        // image_sources may be left out: the first required position missing is 2.
        {true, R"(["a.mp4"])", "invalid length 2, expected struct ProjectExportRequest with 16 elements"},
        {true, "null", "invalid type: null, expected struct ProjectExportRequest"},
    };
    for (const auto& c : cases) {
        // error() may only be asked of a failed read, so every case in the table must be one that
        // the reader refuses.
        const std::string got =
            c.project ? read<ProjectExportRequest>(c.text).error() : read<ExportRequest>(c.text).error();
        // The JSON is printed on a mismatch, since the loop gives no other hint of which case
        // failed.
        EXPECT_EQ(got, c.error) << c.text;
    }
}

TEST(ExportRequest, IntegerRanges) {
    // The argument is pasted in as raw JSON, not as a C++ integer, so a value too large for the
    // field reaches the reader unchanged.
    auto with_quality = [](const char* q) {
        return read<ProjectExportRequest>(R"({"source_path":"a","project":{"tracks":[]},"segments":[],)"
                                          R"("audio_tracks":[{"index":0,"label":"a","muted":false,"gain_db":-7.5}],)"
                                          R"("normalize":false,"fps":0,"quality":)" +
                                          std::string(q) + "}");
    };
    // 255 is the largest value a u8 holds.
    auto ok = with_quality("255");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->quality, 255);
    EXPECT_EQ(ok->fps, 0u);  // read; the export itself cannot use it
    EXPECT_EQ(ok->audio_tracks.at(0).gain_db, -7.5f);
    // One past the limit must be an error; cut down to eight bits, 256 would silently become
    // quality 0.
    EXPECT_EQ(with_quality("256").error(), "invalid value: integer `256`, expected u8");
}

}  // namespace

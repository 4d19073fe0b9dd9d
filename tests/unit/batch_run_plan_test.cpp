// The arithmetic of a batch run: clip windows, folder names, the export
// choices, what a recording must cover, the cut's tolerance, the words a
// clip keeps, and the clip's export request and project document.

#include <gtest/gtest.h>

#include <cstdint>

#include "batch/clip_project.h"
#include "batch/run_plan.h"
#include "projectfile/project_file.h"

namespace {

using namespace cvt::batch;

// A longer moment loses its excess over 60000 ms, half of it, rounded down, at the start. For
// 12317 to 92984 the length is 80667 and the excess 20667, so the start moves by 10333 to 22650
// and the end is 60000 later, at 82650.
TEST(BatchClipWindow, MomentsBecomeAtMostTheirCentralMinute) {
    struct Case {
        std::uint64_t start, end, broadcast;
        std::uint64_t want_start, want_end;  // both 0: refused
        const char* error;
    } cases[] = {
        {12317, 92984, 100000, 22650, 82650, nullptr},
        {1000, 61000, 61000, 1000, 61000, nullptr},  // exactly a minute keeps its bounds
        {0, 60001, 70000, 0, 60000, nullptr},        // the odd millisecond goes to the end
        {0, 60003, 70000, 1, 60001, nullptr},
        {5000, 5500, 6000, 5000, 5500, nullptr},  // half a second is enough
        {5000, 5499, 6000, 0, 0, kMomentTooShortText},
        {0, 1, 1, 0, 0, kMomentTooShortText},
        {0, 10001, 10000, 0, 0, kMomentOutsideText},  // ends after the broadcast
        {0, 1000, 0, 0, 0, kMomentOutsideText},       // a broadcast of unknown length takes nothing
        {3000, 3000, 9000, 0, 0, kMomentOutsideText},
        {4000, 3000, 9000, 0, 0, kMomentOutsideText},
        {UINT64_MAX - 100000, UINT64_MAX, UINT64_MAX, UINT64_MAX - 80000, UINT64_MAX - 20000,
         nullptr},  // near the limit, no wrap
        {0, UINT64_MAX, UINT64_MAX, (UINT64_MAX - 60000) / 2, (UINT64_MAX - 60000) / 2 + 60000, nullptr},
    };
    // The bounds are judged before the length: 3000 to 3000 lasts nothing, yet it is answered as
    // outside and not as too short. Changing that order would change the words the user reads.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.end << " of " << c.broadcast);
        auto w = clip_window(c.start, c.end, c.broadcast);
        if (c.error) {
            ASSERT_FALSE(w.has_value());
            EXPECT_EQ(w.error(), c.error);
        } else {
            ASSERT_TRUE(w.has_value()) << w.error();
            EXPECT_EQ(*w, (ClipWindow{c.want_start, c.want_end}));
        }
    }
}

// The first number is the zero-based index plus one, padded to three digits. The padding is a
// minimum, so index 999 gives 1000 and loses no digit. The second number is the clip's start in
// milliseconds, unpadded.
TEST(BatchNames, FoldersAreMadeOfNumbersOnly) {
    EXPECT_EQ(clip_folder_name(0, 22650), "001-22650");
    EXPECT_EQ(clip_folder_name(9, 0), "010-0");
    EXPECT_EQ(clip_folder_name(99, 5), "100-5");
    EXPECT_EQ(clip_folder_name(999, 7), "1000-7");
    // The largest start has to be printed in full, which a signed or narrower conversion would not
    // do.
    EXPECT_EQ(clip_folder_name(0, UINT64_MAX), "001-18446744073709551615");
    EXPECT_EQ(batch_folder_name(1765700000123, 0), "clips-1765700000123-0");
    EXPECT_EQ(batch_folder_name(0, 99), "clips-0-99");
}

// Both quality limits are included. The language is compared exactly, so upper case and a trailing
// space are refused, and either bad value gets the same text.
TEST(BatchExportChoices, QualityFrom16To32AndThreeLanguages) {
    struct Case {
        std::uint64_t quality;
        const char* language;
        bool ok;
    } cases[] = {
        {16, "es", true},  {32, "en", true},  {23, "auto", true},   {15, "es", false},
        {33, "es", false}, {0, "es", false},  {256, "es", false},   {23, "fr", false},
        {23, "", false},   {23, "ES", false}, {23, "auto ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quality << " " << c.language);
        auto r = check_export_choices(c.quality, c.language);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error(), kExportChoicesText);
        }
    }
}

// The window is in broadcast time, while the probed duration counts from the recording's own
// start. The file therefore has to last at least the window's end minus the origin: with origin
// 10000 and end 80000 it needs 70000, and 69000 is incomplete. A covers value of 0 stands for the
// whole broadcast, which leaves only the duration to check.
TEST(BatchRecordingBounds, TheRecordingMustHoldTheWholeWindow) {
    struct Case {
        ClipWindow window;
        std::uint64_t origin, covers, duration;
        const char* error;  // nullptr: usable
    } cases[] = {
        {{20000, 80000}, 0, 0, 100000, nullptr},                 // a whole broadcast
        {{20000, 80000}, 0, 0, 80000, nullptr},                  // ends exactly at the window's end
        {{20000, 80000}, 0, 0, 79999, kIncompleteText},          // whole but cut short
        {{20000, 80000}, 5000, 80000, 80000, nullptr},           // a range [5000, 85000)
        {{20000, 80000}, 20000, 60000, 60000, nullptr},          // a range that is the window itself
        {{20000, 80000}, 20001, 60000, 60000, kNotCoveredText},  // starts after the window
        {{20000, 80000}, 0, 79999, 79999, kNotCoveredText},      // ends before it
        {{20000, 80000}, 10000, 70000, 69000, kIncompleteText},  // covers on paper, file shorter
        {{20000, 80000}, UINT64_MAX - 10, 100, 1000, kNotCoveredText},
        {{UINT64_MAX - 1000, UINT64_MAX},
         UINT64_MAX - 5000,
         UINT64_MAX,
         UINT64_MAX,
         nullptr},  // origin + covers saturates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin << "+" << c.covers << " probed " << c.duration);
        // A returned value is the reason for refusal, and an empty one means usable. Coverage is
        // judged before duration: in the 79999 and 79999 row both fall short of 80000, and the
        // answer is kNotCoveredText. In the last row a wrapped sum would be UINT64_MAX - 5001,
        // below the window's end, and a good recording would be refused.
        auto r = recording_shortfall(c.window, c.origin, c.covers, c.duration);
        if (c.error) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, c.error);
        } else {
            EXPECT_FALSE(r.has_value()) << *r;
        }
    }
}

// The limit itself is accepted on both sides. The arguments may come in either order of size, so
// the difference must not be taken as a plain unsigned subtraction: 59900 - 60000 would wrap to a
// huge number.
TEST(BatchTrimLength, AHundredMillisecondsEitherWay) {
    EXPECT_TRUE(trim_length_fits(60000, 60000));
    EXPECT_TRUE(trim_length_fits(60100, 60000));
    EXPECT_TRUE(trim_length_fits(59900, 60000));
    EXPECT_FALSE(trim_length_fits(60101, 60000));
    EXPECT_FALSE(trim_length_fits(59899, 60000));
    EXPECT_FALSE(trim_length_fits(0, 500));
    EXPECT_TRUE(trim_length_fits(0, 100));
}

// A word stays when it starts before the clip's end and lasts longer than nothing. "borde" starts
// at 59900 and has its end cut from 60400 to 60000, while "fuera" starts exactly at 60000 and is
// dropped.
TEST(BatchWords, WordsEndWithTheClip) {
    using W = cvt::project::TranscriptWord;
    const std::vector<W> in = {
        {"hola", 0, 400},        {"vacía", 500, 500},     {"al", 900, 800},         {"borde", 59900, 60400},
        {"fuera", 60000, 60500}, {"lejos", 70000, 71000}, {"dentro", 59000, 59500},
    };
    // The input order is kept, not sorted by time: "dentro" starts earlier than "borde" but stays
    // after it.
    const std::vector<W> want = {{"hola", 0, 400}, {"borde", 59900, 60000}, {"dentro", 59000, 59500}};
    EXPECT_EQ(fit_words_to_clip(in, 60000), want);
    // With a length of 0 no start can lie before the end, not even the one at 0.
    EXPECT_TRUE(fit_words_to_clip(in, 0).empty());
}

// Follows one clip through three steps: the export request is built from the source and the look,
// the recording's metadata is narrowed to the clip, and both are joined into a project document.
// Later steps compare with the request, so the saved project and the exported video cannot drift
// apart.
TEST(BatchClipProject, DocumentCarriesTheExportValuesAndTheClipsSource) {
    cvt::ffmpeg::MediaInfo source;
    source.width = 1920;
    source.height = 1080;
    source.fps = 30;
    source.duration_ms = 20000;
    source.audio_tracks = {{0, "Juego"}, {1, "Micro"}};
    ClipLook look;
    look.video_quality = 20;
    look.captions = true;
    look.blurred_background = true;
    look.caption_style = cvt::captions::CaptionStyleDto{};
    const std::vector<cvt::project::TranscriptWord> words = {{"hola", 100, 300}};
    auto request = clip_export_request("/lote/001-0/origen.mp4", source, {}, 20000, words, look);
    // The source is already cut to the clip, so the one segment runs from 0 to the clip's length
    // and not over broadcast times.
    EXPECT_EQ(request.segments, (std::vector<cvt::project::SegmentDto>{{0, 20000}}));
    ASSERT_EQ(request.audio_tracks.size(), 2u);
    EXPECT_EQ(request.audio_tracks[1], (cvt::output::AudioTrackDto{1, "Micro", false, 0.0f}));
    EXPECT_TRUE(request.normalize);
    EXPECT_EQ(request.quality, 20);
    EXPECT_EQ(request.output_size, "1080p");
    EXPECT_FALSE(request.music.has_value());
    EXPECT_FALSE(request.caption_grouping.has_value());
    EXPECT_TRUE(request.caption_style.has_value());

    cvt::vod::VodMetadata found;
    found.video_id = "123";
    found.title = "Directo largo";
    found.media_path = "/vods/123.mp4";
    found.origin_ms = 5000;
    found.covers_ms = 40000;
    found.duration_ms = 3600000;
    // The clip's window becomes its coverage: the origin moves to 22650 and the length is 42650 -
    // 22650 = 20000. Path and title are replaced by the clip's own, while the video id and the
    // duration of 3600000 still describe the whole broadcast.
    auto meta = clip_vod_metadata(found, ClipWindow{22650, 42650}, request.source_path, "Jugada");
    EXPECT_EQ(meta.origin_ms, 22650u);
    EXPECT_EQ(meta.covers_ms, 20000u);
    EXPECT_EQ(meta.media_path, "/lote/001-0/origen.mp4");
    EXPECT_EQ(meta.title, "Jugada");
    EXPECT_EQ(meta.video_id, "123");
    EXPECT_EQ(meta.duration_ms, 3600000u);

    auto doc = assemble_batch_project(request, {{1000, 2000}}, meta);
    EXPECT_EQ(doc.version, 1u);
    EXPECT_EQ(doc.source_path, request.source_path);
    EXPECT_TRUE(doc.image_sources.empty());
    EXPECT_EQ(doc.segments, request.segments);
    EXPECT_TRUE(doc.mute_ranges.empty());
    EXPECT_EQ(doc.audio_tracks, request.audio_tracks);
    EXPECT_TRUE(doc.normalize);
    EXPECT_EQ(doc.fps, 30u);
    // The saved word lists its times before its text, unlike TranscriptWord, so the fields have to
    // be mapped one by one. The last value is not in the source word and starts as false.
    EXPECT_EQ(doc.transcription_words, (std::vector<cvt::projectfile::SavedWordDto>{{100, 300, "hola", false}}));
    EXPECT_EQ(doc.silences, (std::vector<cvt::project::SilenceDto>{{1000, 2000}}));
    EXPECT_TRUE(doc.captions_enabled);
    EXPECT_TRUE(doc.blurred_background);
    EXPECT_FALSE(doc.music.has_value());
    EXPECT_TRUE(doc.conversation.empty());
    EXPECT_EQ(doc.vod_metadata, meta);
    EXPECT_EQ(doc.output_size, "1080p");
    // The document reads back as the editor opens it.
    auto back = cvt::projectfile::read_project_file(cvt::projectfile::write_project_file(doc));
    ASSERT_TRUE(back.has_value()) << back.error();
    // Writing and reading must agree on the metadata, and a grouping that was not set has to come
    // back as not set rather than as default values.
    EXPECT_EQ(back->vod_metadata, meta);
    EXPECT_EQ(back->caption_grouping, std::nullopt);
}

}  // namespace

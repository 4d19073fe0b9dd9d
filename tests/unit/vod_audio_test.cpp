// The pure pieces of the audio-only download: the request check, the names
// in the vods folder, yt-dlp's command line and its progress lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vod/audio_steps.h"

namespace cvt::vod {
namespace {

// A line counts as progress when the prefix stands at its very start; a leading space or a log tag
// is enough to refuse it. The fields after it are read leniently: spaces, tabs and a plus sign are
// accepted, a fraction is cut off, and missing, negative or unreadable numbers become 0. The
// percent is downloaded / total * 100, held at 99: 5000 of 4000 would be 125 and gives 99. A total
// of 0 gives 0 percent instead of a division by zero.
TEST(VodAudio, ProgressLines) {
    struct Case {
        const char* line;
        // Rows with false here fill the number columns with zeros that are not compared, because
        // the loop moves on first.
        bool read;
        std::uint64_t downloaded, total;
        double percent;
    } cases[] = {
        {"audio-progress|1000|4000", true, 1000, 4000, 25.0},
        {"audio-progress|4000|4000", true, 4000, 4000, 99.0},
        {"audio-progress|5000|4000", true, 5000, 4000, 99.0},
        {"audio-progress|1000|NA", true, 1000, 0, 0.0},
        // yt-dlp writes its estimate with a fraction.
        {"audio-progress|1000|4000.0", true, 1000, 4000, 25.0},
        {"audio-progress|1024|219208.66666666666", true, 1024, 219208, 1024.0 / 219208.0 * 100.0},
        {"audio-progress|+1000|4000", true, 1000, 4000, 25.0},
        {"audio-progress|  1000 |\t4000 ", true, 1000, 4000, 25.0},
        {"audio-progress|", true, 0, 0, 0.0},
        {"audio-progress|1000", true, 1000, 0, 0.0},
        {"audio-progress|1000|4000|7|8", true, 1000, 4000, 25.0},
        {"audio-progress|-5|4000", true, 0, 4000, 0.0},
        {"audio-progress|abc|", true, 0, 0, 0.0},
        // Beyond 64 bits: the largest value, and the percent stays capped.
        {"audio-progress|99999999999999999999999|4000", true, UINT64_MAX, 4000, 99.0},
        {"audio-progress|1000|99999999999999999999999", true, 1000, UINT64_MAX,
         1000.0 / static_cast<double>(UINT64_MAX) * 100.0},
        {" audio-progress|1000|4000", false, 0, 0, 0.0},
        {"[download] audio-progress|1000|4000", false, 0, 0, 0.0},
        {"vod-progress|1000|4000", false, 0, 0, 0.0},
        {"", false, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = read_audio_progress_line(c.line);
        // A mismatch has to end the test here, since the checks further down dereference p.
        ASSERT_EQ(p.has_value(), c.read);
        if (!p) continue;
        EXPECT_EQ(p->downloaded_bytes, c.downloaded);
        EXPECT_EQ(p->total_bytes, c.total);
        // The total loses its fraction before the division, so the row with 219208.66666666666
        // expects 1024 / 219208 * 100.
        EXPECT_DOUBLE_EQ(p->percent, c.percent);
    }
}

// The whole vector is compared, so the order and the pairing of an option with its value count.
// --newline ends progress updates with a line feed, which the output reader relies on. In the
// template "download:" selects the kind of progress and is not printed, so the printed line begins
// with the prefix read_audio_progress_line looks for. The "--" makes yt-dlp take what follows as
// an address, even when it begins with a dash.
TEST(VodAudio, CommandLine) {
    const std::vector<std::string> expected = {
        "--no-playlist",
        "--no-part",
        "--newline",
        "--abort-on-unavailable-fragments",
        "--retries",
        "10",
        "--fragment-retries",
        "12",
        "-f",
        "bestaudio",
        "--progress-template",
        "download:audio-progress|%(progress.downloaded_bytes)s|%(progress.total_bytes_estimate)s",
        "-o",
        "/datos/vods/audio-123.tmp.m4a",
        "--",
        "-url-que-parece-opcion"};
    EXPECT_EQ(audio_arguments("/datos/vods/audio-123.tmp.m4a", "-url-que-parece-opcion"), expected);
}

TEST(VodAudio, FileName) { EXPECT_EQ(audio_file_name("123"), "audio-123.m4a"); }

// Two checks run in a fixed order. The id must be non-empty ASCII digits, and then the address
// must be a Twitch video address carrying that same id. The scheme may be left out, but a clip,
// another site or an empty address gives the mismatch error.
TEST(VodAudio, RequestCheck) {
    const std::string bad_id = "Ese identificador de VOD no es válido.";
    const std::string mismatch = "La URL y el identificador del VOD no corresponden al mismo directo.";
    struct Case {
        const char* id;
        const char* url;
        std::string error;  // empty: accepted
    } cases[] = {
        {"123", "https://www.twitch.tv/videos/123", ""},
        {"123", "twitch.tv/videos/123", ""},
        {"", "https://www.twitch.tv/videos/123", bad_id},
        {"12a", "https://www.twitch.tv/videos/12a", bad_id},
        {"+12", "https://www.twitch.tv/videos/12", bad_id},
        {"١٢", "https://www.twitch.tv/videos/12", bad_id},  // digits, but not ASCII ones
        // The id is checked first, whatever the address.
        {"x", "--exec=touch /tmp/x", bad_id},
        {"123", "https://www.twitch.tv/videos/124", mismatch},
        {"123", "--exec=touch /tmp/x", mismatch},
        {"123", "https://example.com/videos/123", mismatch},
        {"123", "https://clips.twitch.tv/Slug123", mismatch},
        {"123", "", mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.url);
        auto r = check_audio_request(c.id, c.url);
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed message only when the check fails, so error() is
            // not called on a result that holds a value.
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            // ASSERT and not EXPECT: reading error() from an accepted request would be invalid.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The downloaded bytes come from the new reading, a total of 0 is replaced by the earlier one, and
// the percent may not fall. With the estimate gone, 4000 bytes against the kept total of 4000 make
// 100, held at 99. With a grown estimate the total moves to 8000 while the percent stays at 50, so
// percent and bytes need not agree.
TEST(VodAudio, ProgressNeverFallsBack) {
    struct Case {
        const char* what;
        AudioProgress earlier, now, shown;
    } cases[] = {
        {"the first line", {}, {1000, 4000, 25.0}, {1000, 4000, 25.0}},
        {"rising", {1000, 4000, 25.0}, {2000, 4000, 50.0}, {2000, 4000, 50.0}},
        // yt-dlp's last line of a finished download has no estimate.
        {"the estimate gone", {3900, 4000, 97.5}, {4000, 0, 0.0}, {4000, 4000, 99.0}},
        {"no estimate yet", {1000, 0, 0.0}, {2000, 0, 0.0}, {2000, 0, 0.0}},
        // A larger estimate later would lower the percent: it stays.
        {"a grown estimate", {2000, 4000, 50.0}, {2100, 8000, 26.25}, {2100, 8000, 50.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioProgress p = carry_progress(c.earlier, c.now);
        EXPECT_EQ(p.downloaded_bytes, c.shown.downloaded_bytes);
        EXPECT_EQ(p.total_bytes, c.shown.total_bytes);
        EXPECT_DOUBLE_EQ(p.percent, c.shown.percent);
    }
}

// Feeds yt-dlp's output in the given pieces; the progress handed on.
std::vector<std::uint64_t> read_output(const std::vector<std::string>& chunks, bool* stopped = nullptr) {
    std::vector<std::uint64_t> seen;
    // The callback writes into seen by reference, so seen is declared before the reader and
    // outlives it.
    AudioOutputReader reader([&](const AudioProgress& p) { seen.push_back(p.downloaded_bytes); });
    for (const auto& c : chunks) reader.feed(c);
    // A last line without a line feed is still pending after the final feed; finish hands it over,
    // as the 20 in the first row of OutputReading needs.
    reader.finish();
    if (stopped) *stopped = reader.stopped();
    return seen;
}

TEST(VodAudio, OutputReading) {
    // Far longer than a line the reader keeps. If such a line were cut and still read, its number
    // would come out as the largest 64-bit value and add an entry to the list.
    const std::string huge(3 * 1024 * 1024, '7');
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::uint64_t> progress;
        // True for the row with a byte that is not UTF-8: progress handed on before it stays, and
        // the valid line after it is lost. Over-long lines leave it false.
        bool stopped;
    } cases[] = {
        {"lines split anywhere", {"[info] x\naudio-pro", "gress|10|40\r", "\naudio-progress|20|40"}, {10, 20}, false},
        {"other lines ignored", {"[download] 5%\naudio-progress|30|40\nERROR?\n"}, {30}, false},
        // Without --newline yt-dlp joins its updates with carriage returns on
        // one line that starts with one: nothing of it reads as progress.
        {"carriage returns", {"\raudio-progress|1|4\raudio-progress|2|4\n"}, {}, false},
        {"not UTF-8 ends the reading", {"audio-progress|1|4\nbad\xff\naudio-progress|2|4\n"}, {1}, true},
        {"a line of megabytes is dropped, the next read",
         {"audio-progress|" + huge, huge + "|4\naudio-progress|3|4\n"},
         {3},
         false},
        {"a number of megabytes in a line of its own",
         {"audio-progress|" + huge + "\naudio-progress|4|4\n"},
         {4},
         false},
        {"an over-long last line without a line feed", {"audio-progress|5|9\naudio-progress|" + huge}, {5}, false},
    };
    for (const auto& c : cases) {
        bool stopped = false;
        // The call fills stopped as well, so the check of the flag has to come after this one.
        EXPECT_EQ(read_output(c.chunks, &stopped), c.progress) << c.what;
        EXPECT_EQ(stopped, c.stopped) << c.what;
    }
}

}  // namespace
}  // namespace cvt::vod

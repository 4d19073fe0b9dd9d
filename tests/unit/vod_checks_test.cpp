/*
 * Checks the small decisions around a broadcast download: how times and numbers are written and
 * read, what an error line from yt-dlp means, and whether the finished file is long enough. Most
 * tests walk a table and print the failing row's input, so a new case is usually one more row. The
 * tests share no state and can run in any order. The error classifiers are meant to be read
 * together: the same refused connection appears in two tables, where it counts as unreachable but
 * not as throttling.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vod/checks.h"

namespace cvt::vod {
namespace {

// Hours take at least two digits and keep growing instead of turning into days: 360000000 ms is
// 100 hours. 3723004 ms splits into 1 h, 2 min, 3 s and 4 ms.
TEST(VodChecks, SectionTimes) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    } cases[] = {{3723004, "01:02:03.004"}, {0, "00:00:00.000"}, {360000000, "100:00:00.000"}, {59999, "00:00:59.999"}};
    for (const auto& c : cases) EXPECT_EQ(format_section_time(c.ms), c.text) << c.ms;
}

// Fractions are cut, while negatives, NaN and text that is not wholly a decimal number become 0;
// surrounding spaces count as such text. Values too large become UINT64_MAX, starting with
// 18446744073709551616, which is one more than fits. Numbers outside the range of a double must
// still go the right way: 1000000000000000000000e-400 is 1e-379 and gives 0, while
// 0.0000000001e400 is 1e390 and gives the maximum.
TEST(VodChecks, ProgressNumbers) {
    struct Case {
        std::optional<std::string_view> field;
        std::uint64_t value;
    } cases[] = {
        {std::nullopt, 0},
        {"NA", 0},
        {"", 0},
        {"10.5", 10},
        {"-3", 0},
        {"+7", 7},
        {"1e3", 1000},
        {"nan", 0},
        {" 5", 0},
        {"5 ", 0},
        {"+-1", 0},
        {"0x10", 0},
        {"1e30", UINT64_MAX},
        {"inf", UINT64_MAX},
        {"1e400", UINT64_MAX},
        {"1e-400", 0},
        {"0.00001e-400", 0},
        {"1000000000000000000000e-400", 0},
        {"0.0000000001e400", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},
        {"123456789", 123456789},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_progress_number(c.field), c.value) << c.field.value_or("<none>");
}

// Without another attempt left the answer is false even for a 429. The signs are found regardless
// of case, and a failure to fetch the video data counts while a failure to fetch the webpage does
// not.
TEST(VodChecks, ThrottlingNeedsAnotherAttemptAndAKnownSign) {
    struct Case {
        bool left;
        const char* line;
        bool throttled;
    } cases[] = {
        {false, "HTTP Error 429: Too Many Requests", false},
        {true, "HTTP Error 429: Too Many Requests", true},
        {true, "ERROR: Unable to download video data: boom", true},
        {true, "Connection Reset By Peer", true},
        {true, "ERROR: fragment 3 not found", true},
        {true, "ERROR: Video unavailable", false},
        {true, "ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused>", false},
        {true, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_throttling_error(c.left, c.line), c.throttled) << c.line;
}

// Refused, unresolved and unroutable connections count, since no connection was made. A reset does
// not: the server had been reached by then.
TEST(VodChecks, UnreachableIsANeverReachedServer) {
    struct Case {
        const char* line;
        bool unreachable;
    } cases[] = {
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused>", true},
        {"ERROR: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>", true},
        {"ERROR: [Errno 113] No route to host", true},
        {"ERROR: Connection reset by peer", false},
        {"ERROR: fragment 3 not found", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_unreachable_error(c.line), c.unreachable) << c.line;
}

// read_retry_line picks the numbers out of the note and retry_stage words them, naming the
// fragment when there is one. "fragment 3 (2/12)" becomes fragment 3, attempt 2 of 12. A fragment
// that is not a number or a missing attempt limit yields no note.
TEST(VodChecks, RetryNotesBecomeAStage) {
    struct Case {
        const char* line;
        const char* stage;  // nullptr: not a retry note
    } cases[] = {
        {"[download] Got error: HTTP Error 404: Not Found. Retrying fragment 3 (2/12)...",
         "Reintentando el fragmento 3 (intento 2 de 12)"},
        {"[download] Got error: timed out. Retrying (1/10)...", "Reintentando la descarga (intento 1 de 10)"},
        {"[download] Got error: a. Retrying fragment x (1/2)...", nullptr},
        {"[download] Got error: a. Retrying (1/)...", nullptr},
        {"vod-progress|1|2|3|4|5", nullptr},
    };
    for (const auto& c : cases) {
        auto note = read_retry_line(c.line);
        if (!c.stage) {
            EXPECT_FALSE(note) << c.line;
            continue;
        }
        ASSERT_TRUE(note) << c.line;
        EXPECT_EQ(retry_stage(*note), c.stage);
    }
    // A carriage return left by a progress update may precede the error.
    EXPECT_TRUE(is_error_line("\rERROR: fragment 4 not found, unable to continue"));
    EXPECT_FALSE(is_error_line("WARNING: The download speed shown is only of one thread"));
    EXPECT_TRUE(is_missing_fragment_error("ERROR: fragment 4 not found, unable to continue"));
    EXPECT_FALSE(is_missing_fragment_error("ERROR: Video unavailable"));
}

// Seconds are rounded down, so 22999 ms shows 0:22, and the hour appears once there is one.
TEST(VodChecks, BroadcastClock) {
    EXPECT_EQ(broadcast_clock(0), "0:00");
    EXPECT_EQ(broadcast_clock(22999), "0:22");
    EXPECT_EQ(broadcast_clock(3599999), "59:59");
    EXPECT_EQ(broadcast_clock(3723004), "1:02:03");
    // A part's end, shown so that the part shown covers it.
    EXPECT_EQ(broadcast_clock_up(21530), "0:22");
    // A whole second is not raised further.
    EXPECT_EQ(broadcast_clock_up(22000), "0:22");
    // Rounding up comes before the split into units: 3599001 ms becomes 3600 s and carries into
    // the hour.
    EXPECT_EQ(broadcast_clock_up(3599001), "1:00:00");
}

// A missing picture, a missing audio track and a zero duration have their own faults. After that
// the length may differ from the expected one, in both directions, by the larger of 5 % and the
// floor, the limit included. For 3600000 ms that is 180000, so 3420000 passes and 3419999 fails.
TEST(VodChecks, CompletenessOfTheDownloadedFile) {
    auto probed = [](std::uint32_t w, std::uint32_t h, bool audio, std::uint64_t dur) {
        ffmpeg::MediaInfo m;
        m.width = w;
        m.height = h;
        m.duration_ms = dur;
        if (audio) m.audio_tracks.push_back({0, "Pista 1"});
        return m;
    };
    struct Case {
        ffmpeg::MediaInfo info;
        std::uint64_t expected, floor;
        std::optional<std::string> fault;
    } cases[] = {
        {probed(0, 720, true, 1000), 0, 0, "El VOD descargado no contiene una pista de vídeo válida."},
        {probed(1280, 720, false, 1000), 0, 0, "El VOD descargado no contiene ninguna pista de audio."},
        {probed(1280, 720, true, 0), 0, 0, "No se pudo comprobar la duración del VOD descargado."},
        {probed(1280, 720, true, 5), 0, 120000, std::nullopt},
        // A whole hour: 5 % (180 s) is more than the floor.
        {probed(1280, 720, true, 3420000), 3600000, 120000, std::nullopt},
        {probed(1280, 720, true, 3780000), 3600000, 120000, std::nullopt},
        {probed(1280, 720, true, 3419999), 3600000, 120000,
         "El VOD parece incompleto: Twitch indica 60.0 min y el archivo contiene 57.0 min."},
        {probed(1280, 720, true, 3780001), 3600000, 120000,
         "El VOD parece incompleto: Twitch indica 60.0 min y el archivo contiene 63.0 min."},
        // Half a minute's range: the floor of 2 s is more than 5 % (1.5 s).
        {probed(1280, 720, true, 28000), 30000, 2000, std::nullopt},
        {probed(1280, 720, true, 32000), 30000, 2000, std::nullopt},
        {probed(1280, 720, true, 27999), 30000, 2000,
         "El VOD parece incompleto: Twitch indica 0.5 min y el archivo contiene 0.5 min."},
        // A minute's range: 5 % is 3 s, more than the floor.
        {probed(1280, 720, true, 57000), 60000, 2000, std::nullopt},
        {probed(1280, 720, true, 63001), 60000, 2000,
         "El VOD parece incompleto: Twitch indica 1.0 min y el archivo contiene 1.1 min."},
    };
    for (const auto& c : cases) {
        // The milliseconds are printed because the fault's rounded minutes can hide the
        // difference: 27999 and 30000 both read 0.5 min.
        EXPECT_EQ(check_vod_completeness(c.info, c.expected, c.floor), c.fault)
            << c.info.duration_ms << " of " << c.expected;
    }
}

}  // namespace
}  // namespace cvt::vod

// The pure pieces of a broadcast download: the plan, the stretch with its
// margins, modes, formats, names, yt-dlp's command line and its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "json/value.h"
#include "vod/download_steps.h"
#include "vod/plan.h"

namespace cvt::vod {
namespace {

// The messages under test divide by this and write "GB": 5036870912 bytes is 4.69 of it, shown as
// 4.7.
constexpr std::uint64_t kGiB = 1073741824;

// The id also goes into the address, so a record made here agrees with itself unless a test
// changes it. The default length is one hour.
twitch::StreamInfo stream(std::string id = "123", std::uint64_t duration_ms = 3600000) {
    twitch::StreamInfo s;
    s.id = id;
    s.url = "https://www.twitch.tv/videos/" + id;
    s.broadcaster_id = "42";
    s.duration_ms = duration_ms;
    return s;
}

// A drive that has the folders listed and the free space given.
DriveQuestions drive(std::uint64_t free_bytes, std::map<std::string, bool> folders = {{"/dest", true}}) {
    // Both answers are captured by value, so they stay valid after this helper returns. The free
    // space is the same for whatever folder is asked about.
    return DriveQuestions{
        [folders](const std::string& f) { return folders.count(f) != 0; },
        [free_bytes](const std::string&) -> tl::expected<std::uint64_t, std::string> { return free_bytes; }};
}

// The order of refusals is id, folder, quality, then space, which needs the quality for its
// estimate. Rows with several faults at once pin it: "12a" with a missing folder and an unknown
// quality reports the id.
TEST(VodPlan, EstimatesReservesAndRefusesInOrder) {
    auto p = plan_vod_download(stream(), "/dest", "1080", drive(10 * kGiB));
    ASSERT_TRUE(p) << p.error();
    // One hour at 1080 is estimated as 4500000000 bytes; the reserve of 536870912 on top gives the
    // 5036870912 required.
    EXPECT_EQ(*p, (VodDownloadPlan{"123", "/dest", "1080", 4500000000, 5036870912, 10 * kGiB}));
    // Compared as text, so renaming or reordering a key breaks this check.
    EXPECT_EQ(json::to_json(*p),
              R"({"video_id":"123","destination":"/dest","quality":"1080","estimated_bytes":4500000000,)"
              R"("required_bytes":5036870912,"available_bytes":10737418240})");

    struct Case {
        twitch::StreamInfo stream;
        std::string destination;
        std::string quality;
        // Space equal to the requirement is enough and one byte less is refused. That refusal
        // reads 4.7 GB on both sides, because the missing byte vanishes in the rounding.
        std::uint64_t free_bytes;
        std::string error;  // empty: planned
    } cases[] = {
        {stream(), "/dest", "1080", 4 * kGiB, "No hay espacio suficiente: se reservan 4.7 GB y quedan 4.0 GB."},
        {stream(), "/dest", "1080", 5036870912, ""},  // exactly enough
        {stream(), "/dest", "1080", 5036870911, "No hay espacio suficiente: se reservan 4.7 GB y quedan 4.7 GB."},
        {stream("123", 0), "/dest", "720", kReserveBytes, ""},
        {stream(), "/missing", "4k", 10 * kGiB, "La carpeta elegida no existe."},
        {stream(), "/dest", "4k", 10 * kGiB, "Calidad de VOD desconocida."},
        {stream(), "/dest", "Original", 10 * kGiB, "Calidad de VOD desconocida."},
        {stream("12a"), "/missing", "4k", 10 * kGiB, "El VOD no tiene un identificador válido de Twitch."},
        {stream(""), "/dest", "1080", 10 * kGiB, "El VOD no tiene un identificador válido de Twitch."},
    };
    for (const auto& c : cases) {
        auto r = plan_vod_download(c.stream, c.destination, c.quality, drive(c.free_bytes));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.quality << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.quality;
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // A length of 0 gives an estimate of 0, and the reserve alone is still required.
    auto zero = plan_vod_download(stream("123", 0), "/dest", "original", drive(kGiB));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->estimated_bytes, 0u);
    EXPECT_EQ(zero->required_bytes, 536870912u);

    // The drive's own failure is the answer; the folder is asked first.
    DriveQuestions broken = drive(0);
    // Only the space question is replaced; the folder still exists and the quality is known, so
    // the plan gets as far as asking it.
    broken.free_space = [](const std::string&) -> tl::expected<std::uint64_t, std::string> {
        return tl::unexpected(std::string("Linux no pudo consultar el espacio libre de esa unidad."));
    };
    EXPECT_EQ(plan_vod_download(stream(), "/dest", "720", broken).error(),
              "Linux no pudo consultar el espacio libre de esa unidad.");
}

// The estimate is milliseconds times bits per second, divided by 8000 to turn milliseconds into
// seconds and bits into bytes. The product stops at UINT64_MAX instead of wrapping round, so the
// largest estimate is UINT64_MAX / 8000. A wrapped product would make an enormous broadcast look
// small enough to fit.
TEST(VodPlan, EstimateSaturatesNearTheLimit) {
    EXPECT_EQ(estimate_vod_bytes(3600000, "original").value(), 7200000000u);
    EXPECT_EQ(estimate_vod_bytes(UINT64_MAX, "720").value(), UINT64_MAX / 8000);
    // The first length whose product with 6000000 bits per second no longer fits in 64 bits.
    EXPECT_EQ(estimate_vod_bytes(UINT64_MAX / 6000000 + 1, "720").value(), UINT64_MAX / 8000);
    auto huge = stream("123", UINT64_MAX);
    auto p = plan_vod_download(huge, "/dest", "original", drive(UINT64_MAX));
    ASSERT_TRUE(p);
    // The capped estimate is about 2.3e15, so adding the reserve cannot overflow.
    EXPECT_EQ(p->required_bytes, UINT64_MAX / 8000 + kReserveBytes);
    EXPECT_FALSE(estimate_vod_bytes(1000, "").has_value());
}

// The id in the address is compared as text: "0123" is refused against 123 although the numbers
// are equal. A query after the id and a missing scheme do no harm.
TEST(VodPlan, IdentityOfTheRecord) {
    struct Case {
        std::string id;
        std::string url;
        bool ok;
    } cases[] = {
        {"123", "https://www.twitch.tv/videos/123", true},   {"123", "twitch.tv/videos/123?t=1h", true},
        {"123", "https://www.twitch.tv/videos/124", false},  {"123", "https://clips.twitch.tv/Slug", false},
        {"123", "https://example.com/videos/123", false},    {"123", "", false},
        {"0123", "https://www.twitch.tv/videos/123", false},
    };
    for (const auto& c : cases) {
        auto s = stream(c.id);
        // Replaces the matching address that the helper built.
        s.url = c.url;
        auto r = check_vod_identity(s);
        EXPECT_EQ(r.has_value(), c.ok) << c.url;
        if (!r) {
            EXPECT_EQ(r.error(), "La URL y el identificador del VOD no corresponden al mismo directo.");
        }
    }
}

// The result is a start and a length, not a start and an end. 20000 ms are added on both sides:
// 50000 to 90000 becomes 30000 to 110000, a length of 80000. The start stops at 0 and the end at
// the duration, so 3500000 to 3590000 gives 3480000 and 120000. The order is checked before the
// margins, which would otherwise turn 90000 to 90000 into a valid stretch.
TEST(VodDownload, StretchWithMargins) {
    const std::string empty = "El tramo pedido del VOD está vacío o del revés.";
    struct Case {
        // Both ends are needed for a stretch; with one missing the whole broadcast is meant, which
        // is not an error.
        std::optional<std::uint64_t> from, to;
        // With 0 the end is not limited by a duration. Adding the margin to UINT64_MAX - 5 then
        // stops at UINT64_MAX, and the length is that minus 30000.
        std::uint64_t duration;
        std::optional<VodRange> range;  // none: the whole broadcast
        std::string error;
    } cases[] = {
        {50000, 90000, 3600000, VodRange{30000, 80000}, ""},
        {5000, 90000, 3600000, VodRange{0, 110000}, ""},
        {3500000, 3590000, 3600000, VodRange{3480000, 120000}, ""},
        {50000, 90000, 0, VodRange{30000, 80000}, ""},
        {50000, UINT64_MAX - 5, 0, VodRange{30000, UINT64_MAX - 30000}, ""},
        {50000, std::nullopt, 3600000, std::nullopt, ""},
        {std::nullopt, 90000, 3600000, std::nullopt, ""},
        {std::nullopt, std::nullopt, 3600000, std::nullopt, ""},
        {90000, 90000, 3600000, std::nullopt, empty},
        {90000, 80000, 3600000, std::nullopt, empty},
        {3620000, 3700000, 3600000, std::nullopt, empty},  // starts 20 s past the end
        {3619999, 3700000, 3600000, VodRange{3599999, 1}, ""},
    };
    for (const auto& c : cases) {
        auto r = download_range(c.from, c.to, c.duration);
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.from.value_or(0);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.range) << c.from.value_or(0) << "-" << c.to.value_or(0);
    }
    // The stem carries the start and the length, so different stretches of one broadcast get
    // different names.
    EXPECT_EQ(download_stem("123", VodRange{30000, 80000}), "twitch-vod-123-30000-80000");
    EXPECT_EQ(download_stem("123", std::nullopt), "twitch-vod-123");
    // Only a stretch's file name, as the stem gives it: the sweep of dead
    // stretches in a folder of the user's takes nothing else.
    EXPECT_TRUE(is_stretch_file_name(download_stem("123", VodRange{0, 50000}) + ".mp4"));
    // These names break the pattern in different ways: no range, one number, a third number, an
    // empty or non-numeric part, another extension, or text before or after it.
    for (const char* other :
         {"twitch-vod-123.mp4", "twitch-vod-123-0.mp4", "twitch-vod-123-0-50000-1.mp4", "twitch-vod--0-50000.mp4",
          "twitch-vod-123--50000.mp4", "twitch-vod-123-0-.mp4", "twitch-vod-12a-0-50000.mp4",
          "twitch-vod-123-0-50000.mkv", "twitch-vod-123-0-50000.mp4.part", "mi-twitch-vod-123-0-50000.mp4"})
        EXPECT_FALSE(is_stretch_file_name(other)) << other;
}

TEST(VodDownload, ModesAndFormats) {
    // The connection counts fall towards 1, so every mode ends with a single connection.
    EXPECT_EQ(download_mode_connections("fast").value(), (std::vector<unsigned>{8, 4, 1}));
    EXPECT_EQ(download_mode_connections("balanced").value(), (std::vector<unsigned>{4, 1}));
    EXPECT_EQ(download_mode_connections("compatible").value(), (std::vector<unsigned>{1}));
    // Names are matched exactly, and an unknown one is an error instead of a default mode.
    for (const char* bad : {"Fast", "", "rapida"})
        EXPECT_EQ(download_mode_connections(bad).error(), "Modo de descarga de VOD desconocido.") << bad;
    EXPECT_EQ(quality_format("original"), "best");
    // yt-dlp tries the alternatives from left to right, so a broadcast without a format of that
    // height or lower still gets the best one there is.
    EXPECT_EQ(quality_format("1080"), "best[height<=1080]/best");
    EXPECT_EQ(quality_format("720"), "best[height<=720]/best");
    EXPECT_EQ(quality_format("1080p"), std::nullopt);
}

TEST(VodDownload, CommandLine) {
    YtDlpRun run;
    run.ffmpeg_folder = "/usr/bin";
    run.connections = 8;
    run.format = "best[height<=1080]/best";
    run.output_template = "/dest/twitch-vod-123-30000-80000.%(ext)s";
    // This adds --skip-download; --write-info-json stays on the line, so the description is still
    // written.
    run.describe_only = true;
    // The leading dash would make this an option if "--" did not come before it.
    run.url = "-https://www.twitch.tv/videos/123";
    // The five template fields stand in the order read_progress_line expects: downloaded, total,
    // estimated total, speed and remaining time. Changing one side means changing the other.
    const std::vector<std::string> golden = {
        "--no-config",
        "--no-playlist",
        "--continue",
        "--windows-filenames",
        "--newline",
        "--progress",
        "--no-colors",
        "--merge-output-format",
        "mp4",
        "--write-info-json",
        "--abort-on-unavailable-fragments",
        "--retries",
        "10",
        "--fragment-retries",
        "12",
        "--file-access-retries",
        "5",
        "--retry-sleep",
        "http:exp=1:8",
        "--retry-sleep",
        "fragment:exp=1:8",
        "--progress-template",
        "download:vod-progress|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
        "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s",
        "--ffmpeg-location",
        "/usr/bin",
        "--concurrent-fragments",
        "8",
        "--format",
        "best[height<=1080]/best",
        "--output",
        "/dest/twitch-vod-123-30000-80000.%(ext)s",
        "--skip-download",
        "--",
        "-https://www.twitch.tv/videos/123"};
    EXPECT_EQ(yt_dlp_arguments(run), golden);

    // A yt-dlp that knows the option paces itself; a whole broadcast is
    // downloaded: its fragments' retries come on the error output, and the
    // file it made is printed.
    run.progress_delta = true;
    run.describe_only = false;
    auto args = yt_dlp_arguments(run);
    auto expected = golden;
    // The third item from the end is --skip-download, just before "--" and the address.
    expected.erase(expected.end() - 3);
    // --print makes yt-dlp quiet, and --progress on the same line keeps the progress coming.
    // Printing at after_move does not turn the run into a simulation, and gives the path once the
    // file is in its final place.
    expected.insert(std::find(expected.begin(), expected.end(), "--ffmpeg-location"),
                    {"--print", "after_move:vod-file|%(filepath)s"});
    // Position 7 is right after --no-colors. The earlier edits were made behind it, so the index
    // still holds.
    expected.insert(expected.begin() + 7, {"--progress-delta", "0.5", "--verbose"});
    EXPECT_EQ(args, expected);
}

// The total comes from the exact or the estimated field: 500|NA|1000 takes the estimate, and
// 2000|1000|4000 takes 4000 and shows 50 percent. The percent is held at 99.9 here, not at 99 as
// for audio. Missing or unreadable fields become 0, and a total of 0 gives 0 percent.
TEST(VodDownload, PrintedLines) {
    struct Case {
        const char* line;
        std::uint64_t downloaded, total, speed, eta;
        double percent;
    } cases[] = {
        {"vod-progress|500|NA|1000|NA|NA", 500, 1000, 0, 0, 50.0},
        {"vod-progress|1000|1000|NA|10.5|0", 1000, 1000, 10, 0, 99.9},
        {"vod-progress|2000|1000|4000|5|7", 2000, 4000, 5, 7, 50.0},
        {"vod-progress|100|NA|NA|NA|NA", 100, 0, 0, 0, 0.0},
        {"vod-progress|1e400|nan|-5|inf|1e3", UINT64_MAX, 0, UINT64_MAX, 1000, 0.0},
        {"vod-progress|", 0, 0, 0, 0, 0.0},
        {"vod-progress|10|20", 10, 20, 0, 0, 50.0},
    };
    for (const auto& c : cases) {
        auto p = read_progress_line(c.line);
        ASSERT_TRUE(p) << c.line;
        EXPECT_EQ(p->downloaded_bytes, c.downloaded) << c.line;
        EXPECT_EQ(p->total_bytes, c.total) << c.line;
        EXPECT_EQ(p->bytes_per_second, c.speed) << c.line;
        EXPECT_EQ(p->eta_seconds, c.eta) << c.line;
        EXPECT_DOUBLE_EQ(p->percent, c.percent) << c.line;
    }
    EXPECT_FALSE(read_progress_line(" vod-progress|1|2|3|4|5"));
    EXPECT_FALSE(read_progress_line("[download]  50.0% of 1.00MiB"));
    // Blanks on both sides of the path are removed, so the result can be used as a file name
    // directly.
    EXPECT_EQ(read_file_line("vod-file| /dest/twitch-vod-123.mp4 \t"), "/dest/twitch-vod-123.mp4");
    EXPECT_EQ(read_file_line("vod-progress|1"), std::nullopt);
}

// A text id that differs, the empty one included, marks the info as another broadcast's. Leading
// letters v are skipped, so v123 and vv123 both match 123. A document without an id, one that is
// not an object, or no document at all is no contradiction and passes.
TEST(VodDownload, InfoFileIdentity) {
    struct Case {
        const char* info;  // null: no info file
        bool same;
    } cases[] = {
        {R"({"id":"v123"})", true},   {R"({"id":"123"})", true},
        {R"({"id":"vv123"})", true},  {R"({"id":"124"})", false},
        {R"({"id":"v1234"})", false}, {R"({"id":""})", false},
        {R"({"id":123})", true},      {R"({"title":"x"})", true},
        {R"([1,2])", true},           {nullptr, true},
    };
    for (const auto& c : cases) {
        // Left at its default when there is no info file.
        json::Value v;
        if (c.info) v = json::parse(c.info).value();
        EXPECT_EQ(info_names_broadcast(v, "123"), c.same) << (c.info ? c.info : "none");
    }
}

// The interval runs from the last time let through, and a refusal does not restart it. After the
// refusal at 499 ms, 500 ms passes; 700 ms is then just 200 ms later and is refused.
TEST(VodDownload, PacerLetsThroughAtMostOnePerInterval) {
    Pacer p(std::chrono::milliseconds(500));
    // The time is passed in, so the test needs no waiting.
    const auto t0 = Pacer::Clock::time_point{} + std::chrono::seconds(100);
    EXPECT_TRUE(p.due(t0));
    EXPECT_FALSE(p.due(t0 + std::chrono::milliseconds(499)));
    EXPECT_TRUE(p.due(t0 + std::chrono::milliseconds(500)));
    EXPECT_FALSE(p.due(t0 + std::chrono::milliseconds(700)));
}

// The title in the info document wins over the record's, and uploader_id and the chapter title
// fill the login and game the record leaves empty. Chapter times turn from seconds into
// milliseconds, 90.5 into 90500, and titles are trimmed. The chapter from 5 to 5 has no length and
// is dropped.
TEST(VodDownload, RecordOfTheFinishedFile) {
    auto s = stream();
    s.broadcaster_login = "";
    s.title = "Del registro";
    s.game_name = "";
    auto info = json::parse(R"({"id":"v123","title":"Del archivo","uploader_id":"ana",
        "chapters":[{"start_time":0,"end_time":90.5,"title":"  Ajedrez "},{"start_time":5,"end_time":5,"title":"x"}]})")
                    .value();
    RecordingFacts f{"720", "/dest/twitch-vod-123-30000-80000.mp4", 80000, 7, VodRange{30000, 80000}, {{"gol", 45000}}};
    auto m = recording_metadata(s, info, f);
    EXPECT_EQ(m.provider, "twitch");
    EXPECT_EQ(m.schema_version, 1u);
    EXPECT_EQ(m.broadcaster_login, "ana");
    EXPECT_EQ(m.title, "Del archivo");
    EXPECT_EQ(m.game_name, "Ajedrez");
    EXPECT_EQ(m.chapters, (std::vector<VodChapterMetadata>{{0, 90500, "Ajedrez"}}));
    // The start and length of the stretch are stored with the file, so that a position in it can
    // be related to the whole broadcast.
    EXPECT_EQ(m.origin_ms, 30000u);
    EXPECT_EQ(m.covers_ms, 80000u);
    EXPECT_EQ(m.markers.size(), 1u);

    // Without an info document the broadcast's own record speaks.
    s.broadcaster_login = "canal";
    s.game_name = "Juego";
    // Without a range the origin and the covered length are both 0, which here stands for the
    // whole broadcast.
    f.range.reset();
    m = recording_metadata(s, json::Value(), f);
    EXPECT_EQ(m.broadcaster_login, "canal");
    EXPECT_EQ(m.title, "Del registro");
    EXPECT_EQ(m.game_name, "Juego");
    EXPECT_TRUE(m.chapters.empty());
    EXPECT_EQ(m.origin_ms, 0u);
    EXPECT_EQ(m.covers_ms, 0u);
}

}  // namespace
}  // namespace cvt::vod

// Broadcast downloads through `invoke` with the real yt-dlp, FFmpeg and
// ffprobe against a loopback service that plays each broadcast as HLS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "io/unique_fd.h"
#include "support/exfat_drive.h"
#include "support/placement_cases.h"
#include "support/private_tree.h"
#include "support/proc_inspect.h"
#include "support/shared_broadcast.h"
#include "testbed/broadcast_server.h"
#include "config.h"
#include "host_process.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/time_scale.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

class VodDownload : public ::testing::Test {
protected:
    static fs::path media_dir() { return fs::temp_directory_path() / ("cvt-vod-media-" + std::to_string(::getpid())); }
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe", "curl"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        static bool made = shared_broadcast_media(media_dir() / "sound", 60, true) &&
                           shared_broadcast_media(media_dir() / "silent", 10, false);
        ASSERT_TRUE(made) << "FFmpeg could not make the broadcasts";
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("vod-download");
        dest_ = dir_ / "destino";
        fs::create_directories(dest_);
        connect("42");
    }
    void TearDown() override {
        server_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path data() const { return dir_ / "data" / std::string(cvt::app::config::kIdentifier); }
    void connect(const std::string& user_id) {
        fs::create_directories(data());
        std::string text = ana_session_text();
        text.replace(text.find("\"42\""), 4, "\"" + user_id + "\"");
        std::ofstream(data() / "twitch.json", std::ios::binary) << text;
    }
    void disconnect() { fs::remove(data() / "twitch.json"); }

    ProcessResult invoke(const std::string& command, const std::string& args,
                         std::map<std::string, std::string> env = {}) {
        env.insert({{"XDG_DATA_HOME", (dir_ / "data").string()},
                    {"CORVANTA_TWITCH_WEB_URL", server_->url()},
                    {"CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/")}});
        return run({CVT_EXE, "invoke", command, args}, env, dir_);
    }
    ProcessResult download(const std::string& stream, const std::string& mode = "compatible",
                           const std::string& range = "", std::map<std::string, std::string> env = {}) {
        return invoke("download_twitch_vod",
                      R"({"stream":)" + stream + R"(,"destination":")" + dest_.string() +
                          R"(","quality":"720","downloadMode":")" + mode + "\"" + range + "}",
                      std::move(env));
    }

    std::unique_ptr<BroadcastServer> server_;
    fs::path dir_, dest_;
};

TEST_F(VodDownload, WholeBroadcastAndStretchAreCheckedStoredAndReused) {
    struct Case {
        std::string range;
        std::string stem;
        std::string catalogue;
        double seconds;
        std::string info;  // the stem of yt-dlp's info file: the span asked of it
    } cases[] = {
        // The stretch first: once the whole broadcast is here, it serves any
        // stretch. 0:05 to 0:50 is fetched as the segments that hold it,
        // 0:04 to 0:50.
        {R"(,"fromMs":25000,"toMs":30000)", "twitch-vod-123-4000-46000", "123-4000-46000.json", 46.0,
         "twitch-vod-123-5000-45000"},
        {"", "twitch-vod-123", "123.json", 60.0, "twitch-vod-123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        auto r = download(stream_json("123", 60000), "compatible", c.range);
        ASSERT_EQ(r.code, 0) << r.err;
        auto answer = cvt::json::parse(r.out).value();
        const fs::path media = dest_ / (c.stem + ".mp4");
        EXPECT_EQ(answer.find("path")->as_string(), media.string());
        EXPECT_FALSE(answer.find("reused")->as_bool());

        auto events = vod_progress_events(r.err);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().stage, "Preparando descarga con 1 conexión(es)");
        EXPECT_EQ(events.back().stage, "VOD descargado");
        EXPECT_EQ(events.back().percent, 100.0);
        EXPECT_EQ(events.back().downloaded, fs::file_size(media));
        EXPECT_EQ(events.back().total, fs::file_size(media));
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            // A stretch is joined and checked once its last byte is in.
            const bool joining = !c.range.empty() && i + 2 == events.size();
            EXPECT_EQ(events[i].stage,
                      joining ? "Uniendo y comprobando el tramo…" : "Descargando VOD con 1 conexión(es)");
            EXPECT_LT(events[i].percent, 100.0);
        }

        auto probe =
            run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
                         "-of", "compact=p=0:nk=1", media.string()});
        ASSERT_EQ(probe.code, 0) << probe.err;
        EXPECT_NE(probe.out.find("video|320|180"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("audio"), std::string::npos) << probe.out;
        const double seconds = std::stod(last_line(probe.out));
        EXPECT_NEAR(seconds, c.seconds, 1.5);

        const std::string beside = slurp(dest_ / (c.stem + ".cvtvod.json"));
        EXPECT_EQ(beside, slurp(data() / "vods" / c.catalogue));
        auto meta = cvt::json::parse(beside).value();
        EXPECT_EQ(meta.find("media_path")->as_string(), media.string());
        EXPECT_EQ(meta.find("video_id")->as_string(), "123");
        EXPECT_EQ(meta.find("quality")->as_string(), "720");
        EXPECT_NEAR(static_cast<double>(meta.find("duration_ms")->as_uint()), c.seconds * 1000, 1500);
        const auto& markers = meta.find("markers")->items();
        ASSERT_EQ(markers.size(), 2u);
        EXPECT_EQ(markers[0].find("description")->as_string(), "Jugada");
        EXPECT_EQ(markers[0].find("position_ms")->as_uint(), 12000u);
        EXPECT_EQ(markers[1].find("description")->as_string(), "Marcador del directo");
        EXPECT_EQ(cvt::json::to_compact(*answer.find("metadata")), cvt::json::to_compact(meta));
        EXPECT_TRUE(fs::exists(dest_ / (c.info + ".info.json")));
        // The catalogue in the data folder is the owner's alone, whatever
        // the session file the test wrote was.
        EXPECT_EQ(loose_modes(data()), std::vector<std::string>{});

        // Again, even without an account: the stored recording, at once, no event.
        disconnect();
        server_->reset_counts();
        const auto t0 = std::chrono::steady_clock::now();
        r = download(stream_json("123", 60000), "compatible", c.range);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, cvt::test::scaled(std::chrono::seconds(20)));
        answer = cvt::json::parse(r.out).value();
        EXPECT_TRUE(answer.find("reused")->as_bool());
        EXPECT_EQ(answer.find("path")->as_string(), media.string());
        EXPECT_TRUE(vod_progress_events(r.err).empty());
        EXPECT_EQ(server_->playlist_requests(), 0);
        connect("42");
    }
}

TEST_F(VodDownload, RefusedBeforeAnythingStarts) {
    struct Case {
        std::string stream;
        std::string user;  // empty: no account
        std::string text;
    } cases[] = {
        {stream_json("12a", 60000), "42", "El VOD no tiene un identificador válido de Twitch."},
        {stream_json("123", 60000, "124"), "42", "La URL y el identificador del VOD no corresponden al mismo directo."},
        {stream_json("123", 60000), "", "Conecta tu cuenta de Twitch antes de descargar el VOD."},
        {stream_json("123", 60000), "43", "Por seguridad, solo puedes descargar VOD de la cuenta de Twitch conectada."},
        {R"({"id":"123"})", "42", "invalid args `stream` for command `download_twitch_vod`: "},
        {R"({"id":"123","broadcaster_id":"42","broadcaster_login":"","title":"","game_id":"","game_name":"",)"
         R"("url":"https://www.twitch.tv/videos/123","thumbnail_url":"","created_at":"","duration_ms":-1,"view_count":0})",
         "42", "invalid args `stream` for command `download_twitch_vod`: "},
    };
    for (const auto& c : cases) {
        if (c.user.empty()) disconnect();
        else connect(c.user);
        auto r = download(c.stream);
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_EQ(r.last_err_line().rfind(c.text, 0), 0u) << r.last_err_line();
        EXPECT_TRUE(vod_progress_events(r.err).empty()) << c.text;
    }
    connect("42");
    auto r = download(stream_json("123", 60000), "rapidisima");
    EXPECT_EQ(r.last_err_line(), "Modo de descarga de VOD desconocido.");
    r = download(stream_json("123", 60000), "compatible", R"(,"fromMs":90000,"toMs":90000)");
    EXPECT_EQ(r.last_err_line(), "El tramo pedido del VOD está vacío o del revés.");
    EXPECT_EQ(server_->playlist_requests(), 0);
    EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(VodDownload, BadFilesAreSetAsideOrLeftWithoutMetadata) {
    server_->set_silent("456");
    server_->redirect("777", "999");
    struct Case {
        std::string id;
        std::uint64_t record_ms;
        std::string reason;
        bool set_aside;
    } cases[] = {
        {"124", 600000, "El VOD parece incompleto: Twitch indica 10.0 min y el archivo contiene 1.0 min.", true},
        {"456", 10000, "El VOD descargado no contiene ninguna pista de audio.", true},
        // The service answered with another broadcast: the file stays as it is.
        {"777", 60000, "La identidad informada por Twitch no coincide con el VOD elegido.", false},
    };
    for (const auto& c : cases) {
        auto r = download(stream_json(c.id, c.record_ms));
        ASSERT_EQ(r.code, 1) << c.id;
        const std::string text = r.last_err_line();
        const fs::path media = dest_ / ("twitch-vod-" + c.id + ".mp4");
        if (!c.set_aside) {
            EXPECT_EQ(text, c.reason);
            EXPECT_TRUE(fs::exists(media));
        } else {
            const std::regex aside(std::regex_replace(c.reason, std::regex(R"([.()])"), R"(\$&)") +
                                   " Se conservó para diagnóstico como (.*)\\.");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, aside)) << text;
            const fs::path kept = m[1].str();
            EXPECT_EQ(kept.parent_path(), dest_);
            EXPECT_EQ(kept.filename().string().rfind("twitch-vod-" + c.id + ".mp4.", 0), 0u) << kept;
            EXPECT_EQ(kept.extension(), ".invalid");
            EXPECT_TRUE(fs::exists(kept));
            EXPECT_FALSE(fs::exists(media));
        }
        EXPECT_FALSE(fs::exists(dest_ / ("twitch-vod-" + c.id + ".cvtvod.json")));
        EXPECT_FALSE(fs::exists(data() / "vods" / (c.id + ".json")));
    }
}

TEST_F(VodDownload, ThrottledRunsRetryWithFewerConnections) {
    // Two refusals: 8, then 4, then 1 connection, which gets through.
    server_->throttle_next(2);
    auto r = download(stream_json("123", 60000), "fast");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> stages;
    for (const auto& e : vod_progress_events(r.err))
        if (e.stage.find("Descargando") == std::string::npos) stages.push_back(e.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{
                          "Preparando descarga con 8 conexión(es)",
                          "Twitch limitó la descarga; reanudando con 4 conexión(es)",
                          "Preparando descarga con 4 conexión(es)",
                          "Twitch limitó la descarga; reanudando con 1 conexión(es)",
                          "Preparando descarga con 1 conexión(es)",
                          "VOD descargado",
                      }));

    // Three refusals use up the counts; yt-dlp's last line is the reason.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    fs::remove_all(data() / "vods");
    server_->throttle_next(3);
    r = download(stream_json("123", 60000), "fast");
    ASSERT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line().rfind("No se pudo descargar el VOD: ", 0), 0u) << r.last_err_line();
    EXPECT_NE(r.last_err_line().find("429"), std::string::npos) << r.last_err_line();

    // A failure that is no throttling ends at once, counts left or not.
    server_->reset_counts();
    server_->set_missing("321");
    r = download(stream_json("321", 60000), "fast");
    ASSERT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line().rfind("No se pudo descargar el VOD: ", 0), 0u) << r.last_err_line();
    EXPECT_NE(r.last_err_line().find("404"), std::string::npos) << r.last_err_line();
    EXPECT_EQ(server_->playlist_requests(), 1);
}

// The first picture of a video as FFmpeg decodes it, by its digest; of the
// broadcast itself, the picture at `at_ms`.
std::string picture_digest(const std::vector<std::string>& input) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-map", "0:v:0", "-frames:v", "1", "-f", "framemd5", "-"});
    const auto r = run_process(args);
    const std::string line = last_line(r.out);
    return r.code == 0 ? line.substr(line.rfind(',') + 1) : "ffmpeg failed: " + r.err;
}

constexpr const char* kForeignAddress =
    "No se puede descargar este tramo del VOD: la lista de segmentos del directo nombra una dirección que el editor no "
    "descarga. No se guardó el tramo.";

// The refusal of a stretch whose 0:16 to 0:18 never came right.
constexpr const char* kLost16 =
    "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:16 a 0:18 no llegó entera tras 4 "
    "intentos. No se guardó el tramo.";
// What a busy service's front may answer, with a 200, in a segment's place.
constexpr const char* kBusyPage =
    "<!DOCTYPE html><html><head><title>Un momento</title></head><body>Demasiadas peticiones.</body></html>";

// The picture of a saved file as its packets tell it: how many frames, and
// the longest step from one to the next (seconds).
struct SavedPicture {
    int frames = 0;
    double largest_gap = 0;
};
SavedPicture saved_picture(const fs::path& media) {
    const auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=dts_time",
                                "-of", "csv=p=0", media.string()});
    SavedPicture out;
    std::optional<double> last;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        std::size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos) nl = r.out.size();
        const std::string line = r.out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line == "N/A") continue;
        const double t = std::stod(line);
        if (last) out.largest_gap = std::max(out.largest_gap, t - *last);
        last = t;
        ++out.frames;
    }
    return out;
}

// Bodies in a segment's framing that are not the segment the playlist
// names, and bytes a playable segment may carry in front of its first packet.
std::string null_packets(int n) {
    std::string packet(188, '\xff');
    packet.replace(0, 4, "\x47\x1f\xff\x10");
    std::string out;
    for (int i = 0; i < n; ++i) out += packet;
    return out;
}
// An ID3v2.4 tag of timed metadata, as a segment's packager writes one.
std::string id3_tag() {
    const std::string owner = std::string("com.apple.streaming.transportStreamTimestamp") + '\0';
    const std::string body = owner + std::string("\0\0\0\0\0\x0f\x42\x40", 8);
    auto syncsafe = [](std::size_t n) {
        return std::string{static_cast<char>((n >> 21) & 0x7f), static_cast<char>((n >> 14) & 0x7f),
                           static_cast<char>((n >> 7) & 0x7f), static_cast<char>(n & 0x7f)};
    };
    const std::string frame = "PRIV" + syncsafe(body.size()) + std::string(2, '\0') + body;
    return std::string("ID3\x04\0\0", 6) + syncsafe(frame.size()) + frame;
}

struct StretchCase {
    std::string id;
    std::string media;  // the folder the broadcast is served from
    std::function<void(BroadcastServer&)> peer;
    std::uint64_t from_ms, to_ms;
    int requests;       // of segments; -1: not counted
    std::string kept;   // origin and length of what was saved
    std::string error;  // else, the refusal
    // Every picture and sound of the saved file decodes without a fault.
    bool decodes_clean = false;
    // The saved file's frames (0: not counted), with no step from one to
    // the next longer than a frame's.
    int frames = 0;
};

// Every shape of an imperfect service, through the command: each saved
// stretch's first picture is the broadcast's at its `origin_ms`, and a lost
// segment costs its own requests, never the whole stretch's. Each row is a
// real stretch of seconds, so each is a test of its own that ctest spreads
// over the cores; a row added to the table is a test with nothing else.
class VodStretch : public VodDownload, public ::testing::WithParamInterface<StretchCase> {
public:
    static std::vector<StretchCase> cases();

protected:
    void SetUp() override {
        VodDownload::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        static bool made = shared_broadcast_media(media_dir() / "reconnect", 60, true, BroadcastGap{20, 1500, true});
        ASSERT_TRUE(made) << "FFmpeg could not make the broadcast with a reconnect";
        static bool made_fmp4 = shared_broadcast_media(media_dir() / "fmp4", 60, true, std::nullopt, true);
        ASSERT_TRUE(made_fmp4) << "FFmpeg could not make the broadcast in fragmented MP4";
        static bool made_picture = run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc2=size=64x64", "-frames:v", "1", "-c:v", "libaom-av1",
                                                "-still-picture", "1", "-f", "avif", picture_file().string()})
                                       .code == 0;
        ASSERT_TRUE(made_picture) << "FFmpeg could not make the picture";
        other_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(other_->start());
    }
    void TearDown() override {
        if (other_) {
            EXPECT_EQ(other_->segment_requests(), 0);
        }
        other_.reset();
        VodDownload::TearDown();
    }

    // Another service of this machine, which a playlist may name but the
    // editor never asks.
    static BroadcastServer& other() { return *other_; }
    // A still picture in ISO boxes (AVIF), as a service's front may answer.
    static fs::path picture_file() { return media_dir() / "picture.avif"; }
    // The requests' bounds, short, so that a stall costs seconds; only for
    // the rows whose service holds a request (302, 306, 312). Every other
    // row runs with the editor's own bounds: one shortened to a few seconds
    // can cut an honest service on a loaded machine, and the segment it
    // was sending would be asked again.
    static std::string held_scale() { return http_timeout_scale(0.05); }
    static inline const std::set<std::string> held = {"302", "306", "312"};
    // The row whose request stalls at every try waits out the bound four
    // times, and curl ends a try only seconds after its speed over the last
    // seconds falls to nothing: a shorter bound keeps the row under a minute
    // on a loaded machine, still seconds for the first byte of an honest
    // segment.
    static std::string held_scale(const std::string& id) {
        return id == "312" ? http_timeout_scale(0.03) : held_scale();
    }
    static inline const auto stall =
        std::chrono::milliseconds(static_cast<long long>(seam_seconds(held_scale(), 20) * 1000));
    // A file of the broadcast's media ("sound/aud008.ts"), or one FFmpeg
    // makes once from `args` (its output last) under that name.
    static std::string body_of(const std::string& name, std::vector<std::string> args = {}) {
        const fs::path file = media_dir() / name;
        if (!args.empty() && !fs::exists(file)) {
            args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
            args.push_back(file.string());
            if (run_process(args).code != 0) return {};
        }
        return slurp(file);
    }
    static std::string avif_picture() {
        return body_of("picture.avif", {"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1", "-c:v",
                                        "libaom-av1", "-still-picture", "1"});
    }
    static std::string plain_mp4() {
        return body_of("plain.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-c:v", "libx264",
                                     "-preset", "ultrafast"});
    }

private:
    static inline std::unique_ptr<BroadcastServer> other_;
};

// 15 s to 30 s is fetched as 0:00 to 0:50 (25 segments); 24 s to 36 s
// as 0:04 to 0:56 (26); 30 s to 36 s as 0:10 to 0:56 (23).
std::vector<StretchCase> VodStretch::cases() {
    return {
        {"301", "sound", [](BroadcastServer&) {}, 15000, 30000, 25, "0-50000", ""},
        // Slow, but every byte arrives: a segment that takes twice the
        // stall bound, a piece at a time.
        {"302", "sound", [&](BroadcastServer& s) { s.trickle_segment("seg010.ts", stall / 4); }, 15000, 30000, 25,
         "0-50000", ""},
        // The stream after a dropped connection is encoded afresh (0:20 to
        // 0:21.5 never existed): saved with its gap.
        // (The segment before the gap lasts until the next one starts.)
        {"303", "reconnect", [](BroadcastServer&) {}, 15000, 30000, -1, "0-50500", ""},
        // A body reset after its announced length began, once, in the asked part.
        {"304", "sound", [](BroadcastServer& s) { s.cut_segment("seg008.ts", 1); }, 15000, 30000, 26, "0-50000", ""},
        // A chunked body closed without its last chunk, every time, in the
        // margin: saved without that side of it.
        {"305", "sound", [](BroadcastServer& s) { s.cut_chunked_segment("seg006.ts", 100); }, 15000, 30000, 28,
         "14000-36000", ""},
        // A request that stops sending, once, in the asked part.
        {"306", "sound", [](BroadcastServer& s) { s.stall_segment("seg010.ts", 1); }, 15000, 30000, 26, "0-50000", ""},
        // A busy service that says when to come back.
        {"307", "sound", [](BroadcastServer& s) { s.busy_segment("seg000.ts", 1, 503, 1); }, 15000, 30000, 26,
         "0-50000", ""},
        // From mid-broadcast: the first fetched segment never comes, comes
        // cut once, or the first two never come.
        {"308", "sound", [](BroadcastServer& s) { s.drop_segment("seg002.ts"); }, 24000, 36000, 29, "6000-50000", ""},
        {"309", "sound", [](BroadcastServer& s) { s.cut_segment("seg002.ts", 1); }, 24000, 36000, 27, "4000-52000", ""},
        {"310", "sound",
         [](BroadcastServer& s) {
             s.drop_segment("seg002.ts");
             s.drop_segment("seg003.ts");
         },
         24000, 36000, 32, "8000-48000", ""},
        // Holes in both margins (0:12 to 0:14, 0:54 to 0:56): saved from
        // 0:14 to 0:54.
        {"311", "sound",
         [](BroadcastServer& s) {
             s.drop_segment("seg006.ts");
             s.drop_segment("seg027.ts");
         },
         30000, 36000, 29, "14000-40000", ""},
        // A request that stalls for good in the tail margin.
        {"312", "sound", [](BroadcastServer& s) { s.stall_segment("seg024.ts", 100); }, 15000, 30000, 28, "0-48000",
         ""},
        // Segments that start from an init section, one of them lost in the margin.
        {"314", "fmp4", [](BroadcastServer& s) { s.drop_segment("seg024.m4s"); }, 15000, 30000, 28, "0-48000", ""},
        // Encrypted segments are not the editor's to fetch.
        {"315", "sound", [](BroadcastServer& s) { s.set_encrypted("315"); }, 15000, 30000, 0, "",
         "No se puede descargar este tramo del VOD: sus segmentos están cifrados. No se guardó el tramo."},
        // A segment of the asked part that never comes.
        {"313", "sound", [](BroadcastServer& s) { s.drop_segment("seg010.ts"); }, 15000, 30000, -1, "",
         "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:20 a 0:22 no llegó entera tras 4 "
         "intentos. No se guardó el tramo."},
        // Addresses the editor does not fetch, in the asked part, in a
        // margin, as the init section: refused before any request.
        {"350", "sound", [&](BroadcastServer& s) { s.name_elsewhere("seg010.ts", other().url("/seg/350/seg010.ts")); },
         15000, 30000, 0, "", kForeignAddress},
        {"351", "sound",
         [&](BroadcastServer& s) {
             s.name_elsewhere("seg006.ts", "file://" + (media_dir() / "sound/seg006.ts").string());
         },
         15000, 30000, 0, "", kForeignAddress},
        {"352", "fmp4",
         [&](BroadcastServer& s) {
             s.name_elsewhere("init.mp4", "ftp" + other().url("/variant/352/init.mp4").substr(4));
         },
         15000, 30000, 0, "", kForeignAddress},
        // A body longer than its announced length: once in the asked part,
        // in MPEG-TS and in fragmented MP4; always in a margin; always in
        // the asked part.
        {"353", "sound", [](BroadcastServer& s) { s.overflow_segment("seg010.ts", 1); }, 15000, 30000, 26, "0-50000",
         "", true},
        {"354", "fmp4", [](BroadcastServer& s) { s.overflow_segment("seg010.m4s", 1); }, 15000, 30000, 26, "0-50000",
         "", true},
        {"355", "sound", [](BroadcastServer& s) { s.overflow_segment("seg006.ts", 100); }, 15000, 30000, 28,
         "14000-36000", ""},
        {"356", "sound", [](BroadcastServer& s) { s.overflow_segment("seg010.ts", 100); }, 15000, 30000, -1, "",
         "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:20 a 0:22 no llegó entera tras 4 "
         "intentos. No se guardó el tramo."},
        // A 200 that is no segment (a web page, nothing, a text): asked again
        // like one that came cut, in the asked part, the init section and a
        // margin, in MPEG-TS and fragmented MP4; a page every time refuses.
        {"357", "sound", [](BroadcastServer& s) { s.answer_with("seg010.ts", 1, kBusyPage); }, 15000, 30000, 26,
         "0-50000", "", true},
        {"358", "fmp4", [](BroadcastServer& s) { s.answer_with("seg010.m4s", 1, kBusyPage); }, 15000, 30000, 26,
         "0-50000", "", true},
        {"359", "sound", [](BroadcastServer& s) { s.answer_with("seg012.ts", 1, ""); }, 15000, 30000, 26, "0-50000", "",
         true},
        {"360", "fmp4", [](BroadcastServer& s) { s.answer_with("init.mp4", 1, kBusyPage); }, 15000, 30000, 25,
         "0-50000", "", true},
        {"361", "sound", [](BroadcastServer& s) { s.answer_with("seg006.ts", 100, "Too Many Requests\n"); }, 15000,
         30000, 28, "14000-36000", ""},
        {"362", "sound", [](BroadcastServer& s) { s.answer_with("seg010.ts", 100, kBusyPage); }, 15000, 30000, -1, "",
         "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:20 a 0:22 no llegó entera tras 4 "
         "intentos. No se guardó el tramo."},
        // A body in the segment's framing that is not what its playlist
        // entry names, in place of 0:16 to 0:18: the sound alone of that
        // time, the init section, a picture, a whole MP4, a stream of null
        // packets, and the body of 0:06 to 0:08 (in both framings). Asked
        // again once, the stretch is saved whole; every time, refused.
        {"363", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 1, body_of("sound/aud008.ts")); }, 15000,
         30000, -1, "0-50000", "", true, 1500},
        {"364", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 100, body_of("sound/aud008.ts")); }, 15000,
         30000, -1, "", kLost16},
        {"365", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 1, body_of("fmp4/init.mp4")); }, 15000,
         30000, -1, "0-50000", "", true, 1500},
        {"366", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 100, body_of("fmp4/init.mp4")); }, 15000,
         30000, -1, "", kLost16},
        {"367", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 1, avif_picture()); }, 15000, 30000, -1,
         "0-50000", "", true, 1500},
        {"368", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 100, avif_picture()); }, 15000, 30000, -1,
         "", kLost16},
        {"369", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 1, plain_mp4()); }, 15000, 30000, -1,
         "0-50000", "", true, 1500},
        {"370", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 100, plain_mp4()); }, 15000, 30000, -1, "",
         kLost16},
        {"371", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 1, null_packets(400)); }, 15000, 30000, -1,
         "0-50000", "", true, 1500},
        {"372", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 100, null_packets(400)); }, 15000, 30000,
         -1, "", kLost16},
        {"373", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 1, body_of("sound/seg003.ts")); }, 15000,
         30000, -1, "0-50000", "", true, 1500},
        {"374", "sound", [](BroadcastServer& s) { s.answer_with("seg008.ts", 100, body_of("sound/seg003.ts")); }, 15000,
         30000, -1, "", kLost16},
        {"375", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 1, body_of("fmp4/seg003.m4s")); }, 15000,
         30000, -1, "0-50000", "", true, 1500},
        {"376", "fmp4", [](BroadcastServer& s) { s.answer_with("seg008.m4s", 100, body_of("fmp4/seg003.m4s")); }, 15000,
         30000, -1, "", kLost16},
        // Bytes in front of the first packet, which the joiner skips: three
        // zero bytes, a packet's worth of 0xFF, an ID3 tag of timed
        // metadata. Every time: the segment is taken as it came.
        {"377", "sound",
         [](BroadcastServer& s) { s.answer_with("seg008.ts", 100, std::string(3, '\0') + body_of("sound/seg008.ts")); },
         15000, 30000, 25, "0-50000", "", true, 1500},
        {"378", "sound",
         [](BroadcastServer& s) {
             s.answer_with("seg008.ts", 100, std::string(188, '\xff') + body_of("sound/seg008.ts"));
         },
         15000, 30000, 25, "0-50000", "", true, 1500},
        {"379", "sound",
         [](BroadcastServer& s) { s.answer_with("seg008.ts", 100, id3_tag() + body_of("sound/seg008.ts")); }, 15000,
         30000, 25, "0-50000", "", true, 1500},
        // A segment compressed unasked, every time: it arrived whole, and is
        // saved as the segment it is (asked again alone, as the shared first
        // try takes no compressed body).
        {"380", "sound", [](BroadcastServer& s) { s.gzip_segment("seg010.ts", 100); }, 15000, 30000, 26, "0-50000", "",
         true, 1500},
        // A picture (ISO boxes, as an init section is) where the init section
        // should be: no picture track, so no init section; the refusal names
        // the broadcast's time, never a file of the download's own.
        {"381", "fmp4", [](BroadcastServer& s) { s.answer_with("init.mp4", 100, slurp(picture_file())); }, 15000, 30000,
         -1, "",
         "No se pudo descargar el tramo del VOD: el inicio que necesita la parte del directo de 0:00 a 0:50 no llegó "
         "entero tras 4 intentos. No se guardó el tramo."},
        // An init section that never comes: named by the part whose segments
        // start from it.
        {"382", "fmp4", [](BroadcastServer& s) { s.answer_with("init.mp4", 100, kBusyPage); }, 15000, 30000, 0, "",
         "No se pudo descargar el tramo del VOD: el inicio que necesita la parte del directo de 0:00 a 0:50 no llegó "
         "entero tras 4 intentos. No se guardó el tramo."},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, VodStretch, ::testing::ValuesIn(VodStretch::cases()),
                         [](const auto& info) { return "Broadcast" + info.param.id; });

TEST_P(VodStretch, IsSavedAsItArrived) {
    const StretchCase& c = GetParam();
    server_->serve_from(c.id, c.media);
    c.peer(*server_);
    std::map<std::string, std::string> env;
    if (held.count(c.id) != 0) env["CORVANTA_HTTP_TIMEOUT_SCALE"] = held_scale(c.id);
    auto r = download(stream_json(c.id, 60000), "compatible",
                      ",\"fromMs\":" + std::to_string(c.from_ms) + ",\"toMs\":" + std::to_string(c.to_ms), env);
    if (c.requests >= 0) {
        EXPECT_EQ(server_->segment_requests(), c.requests);
    }
    const auto events = vod_progress_events(r.err);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].percent, events[i - 1].percent);
    // Nothing of the work is left beside what was saved.
    for (const auto& entry : fs::directory_iterator(dest_)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-" + c.id + "-") == std::string::npos) continue;
        const std::string saved = "twitch-vod-" + c.id + "-" + c.kept;
        EXPECT_TRUE(name.ends_with(".info.json") ||
                    (r.code == 0 && (name == saved + ".mp4" || name == saved + ".cvtvod.json")))
            << name;
    }
    if (!c.error.empty()) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.last_err_line(), c.error);
        // The download's own files (segments, init sections, the joined
        // file, its run folder) are never named.
        for (const char* own : {".seg", "joined", ".tmp-", ".m3u8"})
            EXPECT_EQ(r.last_err_line().find(own), std::string::npos) << own;
        // Refused before any request: no try was spent, none told.
        if (c.error == kForeignAddress) {
            for (const auto& e : events) EXPECT_EQ(e.stage.find("Reintentando"), std::string::npos) << e.stage;
        }
        return;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().percent, 100.0);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_LT(events[i].percent, 100.0);
    const fs::path media = dest_ / ("twitch-vod-" + c.id + "-" + c.kept + ".mp4");
    auto answer = cvt::json::parse(r.out).value();
    EXPECT_EQ(answer.find("path")->as_string(), media.string());
    const auto& meta = *answer.find("metadata");
    const std::uint64_t origin = meta.find("origin_ms")->as_uint();
    EXPECT_EQ(std::to_string(origin) + "-" + std::to_string(meta.find("covers_ms")->as_uint()), c.kept);
    EXPECT_TRUE(fs::exists(data() / "vods" / (c.id + "-" + c.kept + ".json")));
    // Its first picture is the broadcast's at its origin (FFmpeg's seek
    // to the playlist's very start lands a second late: none then).
    std::vector<std::string> at = {"-i", (media_dir() / c.media / "index.m3u8").string()};
    if (origin != 0) at.insert(at.begin(), {"-ss", std::to_string(origin / 1000.0)});
    EXPECT_EQ(picture_digest({"-i", media.string()}), picture_digest(at));
    if (c.frames != 0) {
        const auto picture = saved_picture(media);
        EXPECT_EQ(picture.frames, c.frames);
        EXPECT_LT(picture.largest_gap, 0.05);
    }
    if (c.decodes_clean) {
        const auto decoded =
            run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", media.string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.code, 0);
        EXPECT_EQ(decoded.err, "");
    }
}

// A slow stretch's progress follows its bytes as they come, not the ends
// of the requests that bring several segments at once, on one connection
// and on many: from its first value on it is never more than a few points
// ahead of the share of bytes in until half of them are, is under 90 % with
// half in and moves all along; the join and the checks say so, and 100
// comes with the file.
TEST_F(VodDownload, AStretchShowsItsProgressAsItsBytesCome) {
    // 15 s to 30 s is fetched as 0:00 to 0:50: segments 0 to 24.
    std::uint64_t bytes = 0;
    for (int i = 0; i < 25; ++i) bytes += fs::file_size(media_dir() / "sound" / fmt::format("seg{:03}.ts", i));
    const struct {
        std::string id, mode;
        int connections;
    } modes[] = {{"123", "compatible", 1}, {"124", "balanced", 4}, {"125", "fast", 8}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        // About ten seconds for the lot, whatever the connections.
        server_->set_segment_rate(static_cast<int>(bytes / 10 / static_cast<std::uint64_t>(m.connections)));
        auto r = download(stream_json(m.id, 60000), m.mode, R"(,"fromMs":15000,"toMs":30000)");
        ASSERT_EQ(r.code, 0) << r.err;
        const auto events = vod_progress_events(r.err);
        ASSERT_GE(events.size(), 3u);
        const std::string joining = "Uniendo y comprobando el tramo…";
        std::vector<VodProgressEvent> arriving;
        for (const auto& e : events)
            if (e.stage.starts_with("Descargando")) arriving.push_back(e);
        ASSERT_FALSE(arriving.empty());
        bool halfway_seen = false;
        for (std::size_t i = 0; i < arriving.size(); ++i) {
            const auto& e = arriving[i];
            SCOPED_TRACE(::testing::Message() << e.downloaded << " of " << bytes << " at " << e.percent << " %");
            if (i > 0) {
                EXPECT_GE(e.percent, arriving[i - 1].percent);
                EXPECT_GE(e.downloaded, arriving[i - 1].downloaded);
            }
            EXPECT_LE(e.downloaded, bytes);
            // 0 while nothing tells the size yet.
            if (e.total != 0) {
                EXPECT_LE(e.downloaded, e.total);
            }
            if (e.downloaded <= bytes / 2) {
                EXPECT_LE(e.percent, 100.0 * static_cast<double>(e.downloaded) / static_cast<double>(bytes) + 5);
                EXPECT_LT(e.percent, 90.0);
            }
            if (e.downloaded >= bytes / 4 && e.downloaded <= bytes * 3 / 4) {
                halfway_seen = true;
                EXPECT_GT(e.percent, 10.0);
                EXPECT_LT(e.percent, 90.0);
            }
        }
        EXPECT_TRUE(halfway_seen);
        // Every byte in, the file is joined and checked, then it is in place.
        EXPECT_EQ(arriving.back().downloaded, bytes);
        EXPECT_EQ(arriving.back().total, bytes);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].stage, joining);
        EXPECT_LT(events[events.size() - 2].percent, 100.0);
        EXPECT_EQ(events.back().stage, "VOD descargado");
        EXPECT_EQ(events.back().percent, 100.0);
        const fs::path media = dest_ / ("twitch-vod-" + m.id + "-0-50000.mp4");
        ASSERT_TRUE(fs::exists(media));
        EXPECT_EQ(events.back().downloaded, fs::file_size(media));
    }
}

TEST_F(VodDownload, NothingTheEditorStartedOutlivesItsKill) {
    // A slow service: the editor is still fetching the stretch's segments
    // when it is killed outright, as `kill -9` would.
    server_->set_segment_delay(std::chrono::milliseconds(400));
    const std::string args = R"({"stream":)" + stream_json("123", 60000) + R"(,"destination":")" + dest_.string() +
                             R"(","quality":"720","downloadMode":"balanced","fromMs":25000,"toMs":30000})";
    Proc editor({CVT_EXE, "invoke", "download_twitch_vod", args},
                {{"XDG_DATA_HOME", (dir_ / "data").string()},
                 {"CORVANTA_TWITCH_WEB_URL", server_->url()},
                 {"CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/")}},
                dir_ / "err.txt");
    ASSERT_GT(editor.pid(), 0);
    std::vector<Descendant> started;
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
    auto fetching = [&] {
        return server_->segment_requests() > 0 &&
               std::any_of(started.begin(), started.end(), [](const Descendant& d) { return d.name == "curl"; });
    };
    while (!fetching() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = descendants_of(editor.pid());
    }
    ASSERT_TRUE(fetching()) << slurp(dir_ / "err.txt");
    started = descendants_of(editor.pid());
    ASSERT_EQ(::kill(editor.pid(), SIGKILL), 0);
    editor.wait();
    for (const auto& d : started) EXPECT_TRUE(ends_soon(d.pid, std::chrono::seconds(10))) << d.name << " " << d.pid;
}

// What a download into `folder` left there of broadcast `id`, besides
// yt-dlp's description of it.
std::vector<std::string> left_of(const fs::path& folder, const std::string& id) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-" + id + "-") != std::string::npos && !name.ends_with(".info.json")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A stretch goes onto every drive the whole broadcast goes onto, exFAT among
// them (no links, no rename that refuses to replace, as FAT32 and many
// network shares), whole, and never over a file already under its name.
TEST_F(VodDownload, AStretchIsSavedOnAnyDriveNeverOverAnotherFile) {
    ExfatDrive exfat(dir_ / "exfat");
    CVT_MACHINE_ALLOWS(exfat.may_mount(), exfat.refusal());
    CVT_REQUIRE(ExfatDrive::tools_missing().empty(), ExfatDrive::tools_missing());
    CVT_MACHINE_ALLOWS(exfat.mount(), exfat.refusal());
    const fs::path drive = exfat.path();
    {
        // The drive refuses both ways that refuse to replace by themselves,
        // so placing there takes the claimed name.
        std::ofstream(drive / "prueba") << "x";
        EXPECT_NE(::link((drive / "prueba").c_str(), (drive / "enlace").c_str()), 0);
        EXPECT_NE(
            ::renameat2(AT_FDCWD, (drive / "prueba").c_str(), AT_FDCWD, (drive / "nuevo").c_str(), RENAME_NOREPLACE),
            0);
        fs::remove(drive / "prueba");
        fs::create_directories(drive / "colocar");
        check_placement_without_replacing(drive / "colocar");
        fs::remove_all(drive / "colocar");
    }
    // The writers' locks hold there too: a killed stretch's run folder goes
    // with the next download, one a live editor (this test) holds stays.
    const std::string token = "-0-0123456789ab";
    const fs::path dead = drive / ("twitch-vod-400-5000-45000.mp4.tmp-" + std::to_string(dead_pid()) + token);
    const fs::path live = drive / ("twitch-vod-400-6000-45000.mp4.tmp-" + std::to_string(::getpid()) + token);
    fs::create_directories(dead / "dentro");
    fs::create_directories(live / "dentro");
    cvt::io::UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    // 0:15 to 0:30 is fetched and saved as 0:00 to 0:50.
    struct Case {
        std::string id;
        fs::path folder;
        bool taken;  // a file of the user's stands under the saved span's name
    } cases[] = {{"401", dest_, true}, {"402", drive, false}, {"403", drive, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " in " + c.folder.string());
        const std::string saved = "twitch-vod-" + c.id + "-0-50000";
        const fs::path media = c.folder / (saved + ".mp4");
        if (c.taken) std::ofstream(media) << "del usuario";
        auto r = invoke("download_twitch_vod", R"({"stream":)" + stream_json(c.id, 60000) + R"(,"destination":")" +
                                                   c.folder.string() +
                                                   R"(","quality":"720","downloadMode":"balanced",)"
                                                   R"("fromMs":15000,"toMs":30000})");
        if (c.taken) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.last_err_line(), "No se pudo guardar el tramo del VOD: " + saved + ".mp4 ya existe.");
            EXPECT_EQ(slurp(media), "del usuario");
            EXPECT_EQ(left_of(c.folder, c.id), std::vector<std::string>{saved + ".mp4"});
            EXPECT_FALSE(fs::exists(data() / "vods" / (c.id + "-0-50000.json")));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(cvt::json::parse(r.out).value().find("path")->as_string(), media.string());
        EXPECT_EQ(left_of(c.folder, c.id), (std::vector<std::string>{saved + ".cvtvod.json", saved + ".mp4"}));
        EXPECT_EQ(slurp(c.folder / (saved + ".cvtvod.json")), slurp(data() / "vods" / (c.id + "-0-50000.json")));
        // Whole: every frame decodes, and it begins with the broadcast.
        const auto decoded =
            run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", media.string(), "-f", "null", "-"});
        EXPECT_EQ(decoded.code, 0);
        EXPECT_EQ(decoded.err, "");
        EXPECT_EQ(picture_digest({"-i", media.string()}),
                  picture_digest({"-i", (media_dir() / "sound" / "index.m3u8").string()}));
        auto probe = run_process(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", media.string()});
        ASSERT_EQ(probe.code, 0) << probe.err;
        EXPECT_NEAR(std::stod(last_line(probe.out)), 50.0, 1.5);
    }
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "dentro"));
}

// An editor killed mid-stretch leaves the stretch's run folder (the segments
// so far, the playlist with its signed addresses) beside the target; the
// next download into that folder removes it. What a live editor holds, and
// anything not of a stretch's shape, stays.
TEST_F(VodDownload, AKilledStretchLeavesNothingAfterTheNextDownload) {
    server_->set_segment_delay(std::chrono::milliseconds(400));
    const std::string args = R"({"stream":)" + stream_json("123", 60000) + R"(,"destination":")" + dest_.string() +
                             R"(","quality":"720","downloadMode":"compatible","fromMs":25000,"toMs":30000})";
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                                                    {"CORVANTA_TWITCH_WEB_URL", server_->url()},
                                                    {"CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/")}};
    fs::path run_folder;
    {
        Proc editor({CVT_EXE, "invoke", "download_twitch_vod", args}, env, dir_ / "err.txt");
        ASSERT_GT(editor.pid(), 0);
        const std::string mark = ".mp4.tmp-" + std::to_string(editor.pid()) + "-";
        auto fetching = [&] {
            if (server_->segment_requests() == 0) return false;
            for (const auto& entry : fs::directory_iterator(dest_))
                if (entry.path().filename().string().find(mark) != std::string::npos) run_folder = entry.path();
            return !run_folder.empty();
        };
        const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
        while (!fetching() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fetching()) << slurp(dir_ / "err.txt");
        ASSERT_EQ(::kill(editor.pid(), SIGKILL), 0);
        editor.wait();
    }
    ASSERT_TRUE(fs::is_directory(run_folder));

    // Of a stretch's shape as well: one a live editor (this test) holds.
    const std::string token = "-0-0123456789ab";
    const fs::path live = dest_ / ("twitch-vod-124-5000-45000.mp4.tmp-" + std::to_string(::getpid()) + token);
    fs::create_directories(live);
    cvt::io::UniqueFd held(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    // Nobody holds these, but they are no stretch's: a name of the user's in
    // that shape, the whole broadcast's (yt-dlp's own), an earlier version's.
    const std::string dead = std::to_string(dead_pid());
    const fs::path kept[] = {live, dest_ / ("mis-cosas.mp4.tmp-" + dead + token),
                             dest_ / ("twitch-vod-123.mp4.tmp-" + dead + token),
                             dest_ / ("twitch-vod-123-4000-46000.mp4.tmp-" + dead + "-0")};
    for (const auto& p : kept) fs::create_directories(p / "dentro");

    server_->set_segment_delay(std::chrono::milliseconds(0));
    auto r = download(stream_json("123", 60000), "compatible", R"(,"fromMs":25000,"toMs":30000)");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(run_folder));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p / "dentro")) << p;
    EXPECT_EQ(left_of(dest_, "123"),
              (std::vector<std::string>{"twitch-vod-123-4000-46000.cvtvod.json", "twitch-vod-123-4000-46000.mp4",
                                        kept[3].filename().string()}));
}

// On a drive with no more room than the plan reserves, the leftovers of a
// killed stretch are what would refuse the next one: they go before the
// free space is judged, so the stretch is saved. (A drive of the test's own
// size: a tmpfs mounted for it.)
TEST_F(VodDownload, AKilledStretchsLeftoversNeverFillTheDriveForTheNext) {
    CVT_MACHINE_ALLOWS(::geteuid() == 0, "mounting a drive takes root");
    const fs::path drive = dir_ / "unidad";
    fs::create_directories(drive);
    // The plan's reserve (512 MiB) and the stretch's estimate, with some room.
    const auto mounted = run_process({"mount", "-t", "tmpfs", "-o", "size=600m,mode=0700", "tmpfs", drive.string()});
    CVT_MACHINE_ALLOWS(mounted.code == 0, "no tmpfs could be mounted: " + mounted.err);
    struct Unmount {
        fs::path at;
        ~Unmount() { run_process({"umount", "-l", at.string()}); }
    } unmount{drive};

    // What the plan reserves for 25 s to 30 s (fetched as 0:05 to 0:50).
    const std::string stream = stream_json("123", 60000);
    auto planned =
        invoke("plan_twitch_vod_download", R"({"stream":)" + stream_json("123", 45000) + R"(,"destination":")" +
                                               drive.string() + R"(","quality":"720"})");
    ASSERT_EQ(planned.code, 0) << planned.err;
    const std::uint64_t required = cvt::json::parse(planned.out).value().find("required_bytes")->as_uint();
    struct statvfs room {};
    ASSERT_EQ(::statvfs(drive.c_str(), &room), 0);
    const std::uint64_t free_now = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    ASSERT_GT(free_now, required);

    // A killed stretch's run folder that leaves 20 MiB less than the reserve.
    const fs::path dead =
        drive / ("twitch-vod-123-5000-45000.mp4.tmp-" + std::to_string(dead_pid()) + "-0-0123456789ab");
    fs::create_directories(dead);
    {
        std::ofstream seg(dead / "000003.seg", std::ios::binary);
        const std::string mib(1 << 20, 'x');
        for (std::uint64_t left = free_now - required + (20u << 20); left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, mib.size());
            seg.write(mib.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        ASSERT_TRUE(seg.good());
    }
    ASSERT_EQ(::statvfs(drive.c_str(), &room), 0);
    ASSERT_LT(static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize, required);

    auto r = invoke("download_twitch_vod", R"({"stream":)" + stream + R"(,"destination":")" + drive.string() +
                                               R"(","quality":"720","downloadMode":"compatible","fromMs":25000,)"
                                               R"("toMs":30000})");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(drive / "twitch-vod-123-4000-46000.mp4"));
}

TEST_F(VodDownload, FolderPickerAndPlan) {
    const fs::path script = dir_ / "dialogs.jsonl";
    std::ofstream(script) << "\"" << dest_.string() << "\"\nnull\n";
    std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                                              {"CORVANTA_DIALOG_SCRIPT", script.string()}};
    auto r = run({CVT_EXE, "invoke", "pick_vod_folder", "{}"}, env, dir_);
    EXPECT_EQ(r.out, "\"" + dest_.string() + "\"\n") << r.err;
    // Each invoke is a process of its own that reads the script from its start.
    std::ofstream(script) << "null\n";
    r = run({CVT_EXE, "invoke", "pick_vod_folder", "{}"}, env, dir_);
    EXPECT_EQ(r.out, "null\n") << r.err;

    r = invoke("plan_twitch_vod_download", R"({"stream":)" + stream_json("123", 0) + R"(,"destination":")" +
                                               dest_.string() + R"(","quality":"1080"})");
    ASSERT_EQ(r.code, 0) << r.err;
    auto plan = cvt::json::parse(r.out).value();
    EXPECT_EQ(plan.members()[0].first, "video_id");
    EXPECT_EQ(plan.find("estimated_bytes")->as_uint(), 0u);
    EXPECT_EQ(plan.find("required_bytes")->as_uint(), 536870912u);
    EXPECT_GT(plan.find("available_bytes")->as_uint(), 0u);
    r = invoke("plan_twitch_vod_download", R"({"stream":)" + stream_json("123", 0) + R"(,"destination":")" +
                                               (dir_ / "nada").string() + R"(","quality":"x"})");
    EXPECT_EQ(r.last_err_line(), "La carpeta elegida no existe.");
}

}  // namespace

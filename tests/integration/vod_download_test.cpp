// Broadcast downloads through `invoke` with the real yt-dlp, FFmpeg and
// ffprobe against a loopback service that plays each broadcast as HLS.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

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

    ProcessResult invoke(const std::string& command, const std::string& args) {
        std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                                                  {"CORVANTA_TWITCH_WEB_URL", server_->url()},
                                                  {"CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/")}};
        return run({CVT_EXE, "invoke", command, args}, env, dir_);
    }
    ProcessResult download(const std::string& stream, const std::string& mode = "compatible",
                           const std::string& range = "") {
        return invoke("download_twitch_vod", R"({"stream":)" + stream + R"(,"destination":")" + dest_.string() +
                                                 R"(","quality":"720","downloadMode":")" + mode + "\"" + range + "}");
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
    } cases[] = {
        // The stretch first: once the whole broadcast is here, it serves any stretch.
        {R"(,"fromMs":25000,"toMs":30000)", "twitch-vod-123-5000-45000", "123-5000-45000.json", 45.0},
        {"", "twitch-vod-123", "123.json", 60.0},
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
            EXPECT_EQ(events[i].stage, "Descargando VOD con 1 conexión(es)");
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
        EXPECT_TRUE(fs::exists(dest_ / (c.stem + ".info.json")));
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

// The video frames of a file, as ffprobe counts them.
int video_frames(const fs::path& media) {
    auto r = run_process({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", media.string()});
    return r.code == 0 ? std::stoi(r.out) : -1;
}

TEST_F(VodDownload, AStretchComesWithEveryFrameOrNotAtAll) {
    // 25 s to 30 s with the margins: 45 s of broadcast from 0:05, 30 frames a second.
    const std::string range = R"(,"fromMs":25000,"toMs":30000)";
    struct Case {
        std::string id;
        std::function<void(BroadcastServer&)> peer;
        bool retried;  // a second run was needed
    } cases[] = {
        {"201", [](BroadcastServer&) {}, false},
        // Slow, but every byte arrives: one run is enough.
        {"202", [](BroadcastServer& s) { s.set_segment_delay(std::chrono::milliseconds(150)); }, false},
        // A segment missing from the first run (FFmpeg passes over it), and
        // one cut short once: the next run gets it whole.
        {"203", [](BroadcastServer& s) { s.drop_segment("seg010.ts", 2); }, true},
        {"205", [](BroadcastServer& s) { s.cut_segment("seg010.ts", 1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        c.peer(*server_);
        auto r = download(stream_json(c.id, 60000), "compatible", range);
        ASSERT_EQ(r.code, 0) << r.err;
        const fs::path media = dest_ / ("twitch-vod-" + c.id + "-5000-45000.mp4");
        EXPECT_EQ(cvt::json::parse(r.out).value().find("path")->as_string(), media.string());
        // Every frame of the 45 s (FFmpeg may start a little before the span).
        EXPECT_GE(video_frames(media), 45 * 30);
        bool retried = false;
        std::string stages;
        for (const auto& e : vod_progress_events(r.err)) {
            retried = retried || e.stage.ends_with("; reintentando el tramo (intento 2 de 4)");
            if (!e.stage.starts_with("Descargando")) stages += e.stage + "\n";
        }
        EXPECT_EQ(retried, c.retried) << stages;
    }

    // A segment that never comes (0:20 to 0:22) refuses the stretch after
    // every run, and nothing of it is kept as a recording.
    auto nothing_kept = [&](const std::string& id) {
        for (const auto& entry : fs::directory_iterator(dest_)) {
            const std::string name = entry.path().filename().string();
            if (name.find("-" + id + "-") == std::string::npos) continue;
            EXPECT_TRUE(name.ends_with(".info.json")) << name;
        }
        EXPECT_FALSE(fs::exists(data() / "vods" / (id + "-5000-45000.json")));
    };
    server_->drop_segment("seg010.ts");
    auto r = download(stream_json("204", 60000), "compatible", range);
    ASSERT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.last_err_line(),
              "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:20 a 0:22 no llegó entera "
              "tras 4 intentos. No se guardó el tramo.");
    std::vector<std::string> retries;
    for (const auto& e : vod_progress_events(r.err))
        if (e.stage.find("reintentando") != std::string::npos) retries.push_back(e.stage);
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_EQ(retries[0], "Faltaba la parte del directo de 0:20 a 0:22; reintentando el tramo (intento 2 de 4)");
    nothing_kept("204");

    // A segment cut short every time: FFmpeg gives up there (or passes
    // over it); either way the sentence names where the stretch breaks.
    server_ = std::make_unique<BroadcastServer>(media_dir());
    ASSERT_TRUE(server_->start());
    server_->cut_segment("seg010.ts", 1000);
    r = download(stream_json("206", 60000), "compatible", range);
    ASSERT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(std::regex_match(r.last_err_line(),
                                 std::regex("No se pudo descargar el tramo completo del VOD: la parte del directo "
                                            "(de 0:2[01] a 0:22|desde 0:2[01]) no llegó entera tras 4 intentos\\. "
                                            "No se guardó el tramo\\.")))
        << r.last_err_line();
    nothing_kept("206");
}

TEST_F(VodDownload, ABroadcastsOwnGapIsKeptAndOnlyWhatFailedToArriveIsAHole) {
    // Broadcast 3xx stops at 0:20 and goes on 1.5 s later, every segment
    // whole. The stretch 15 s to 30 s is fetched as 0 s to 50 s.
    static bool made = shared_broadcast_media(media_dir() / "gap", 60, true, BroadcastGap{20, 1500});
    ASSERT_TRUE(made) << "FFmpeg could not make the broadcast with a gap";
    const std::string range = R"(,"fromMs":15000,"toMs":30000)";
    auto stages_of = [](const ProcessResult& r) {
        std::string stages;
        for (const auto& e : vod_progress_events(r.err))
            if (!e.stage.starts_with("Descargando")) stages += e.stage + "\n";
        return stages;
    };

    // What an honest stretch of the same length asks of the service.
    auto r = download(stream_json("300", 60000), "compatible", range);
    ASSERT_EQ(r.code, 0) << r.err;
    const int honest = server_->segment_requests();
    ASSERT_GT(honest, 0);

    struct Case {
        std::string id;
        std::function<void(BroadcastServer&)> peer;
        bool retried;
    } cases[] = {
        // Kept on its first run, with its gap.
        {"301", [](BroadcastServer&) {}, false},
        // A segment after the gap cut short once: the next run has the
        // broadcast's gap alone, which the first had too.
        {"302", [](BroadcastServer& s) { s.cut_segment("seg015.ts", 1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        server_->serve_from(c.id, "gap");
        c.peer(*server_);
        server_->reset_counts();
        r = download(stream_json(c.id, 60000), "compatible", range);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string stages = stages_of(r);
        EXPECT_EQ(stages.find("reintentando el tramo") != std::string::npos, c.retried) << stages;
        if (!c.retried) {
            EXPECT_LE(server_->segment_requests(), honest + 4) << "an honest stretch makes " << honest;
        }
        const fs::path media = dest_ / ("twitch-vod-" + c.id + "-0-50000.mp4");
        EXPECT_EQ(cvt::json::parse(r.out).value().find("path")->as_string(), media.string());
        // 48.5 s of frames: the broadcast's gap is in it, nothing else is missing.
        const int frames = video_frames(media);
        EXPECT_GE(frames, 48 * 30);
        EXPECT_LT(frames, 49 * 30);
        auto entry = cvt::json::parse(slurp(data() / "vods" / (c.id + "-0-50000.json"))).value();
        EXPECT_EQ(entry.find("media_path")->as_string(), media.string());
        EXPECT_EQ(entry.find("origin_ms")->as_uint(), 0u);
        EXPECT_EQ(entry.find("covers_ms")->as_uint(), 50000u);
    }

    // A segment after the gap that never comes (0:30.5 to 0:32.5) is still
    // refused after every run, the gap the runs share notwithstanding: with
    // nothing to tell the two apart, the part named holds both.
    server_->serve_from("303", "gap");
    server_->drop_segment("seg015.ts");
    r = download(stream_json("303", 60000), "compatible", range);
    ASSERT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.last_err_line(),
              "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:20 a 0:33 no llegó entera "
              "tras 4 intentos. No se guardó el tramo.");
    EXPECT_FALSE(fs::exists(dest_ / "twitch-vod-303-0-50000.mp4"));
    EXPECT_FALSE(fs::exists(data() / "vods" / "303-0-50000.json"));
}

TEST_F(VodDownload, NothingTheEditorStartedOutlivesItsKill) {
    // A slow service: yt-dlp's FFmpeg is still fetching the stretch when the
    // editor is killed outright, as `kill -9` would.
    server_->set_segment_delay(std::chrono::milliseconds(400));
    const std::string args = R"({"stream":)" + stream_json("123", 60000) + R"(,"destination":")" + dest_.string() +
                             R"(","quality":"720","downloadMode":"compatible","fromMs":25000,"toMs":30000})";
    Proc editor({CVT_EXE, "invoke", "download_twitch_vod", args},
                {{"XDG_DATA_HOME", (dir_ / "data").string()},
                 {"CORVANTA_TWITCH_WEB_URL", server_->url()},
                 {"CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/")}},
                dir_ / "err.txt");
    ASSERT_GT(editor.pid(), 0);
    // Until yt-dlp's own FFmpeg reads the playlist (not yt-dlp's question
    // of FFmpeg's version, nor the editor's own questions).
    std::vector<Descendant> started;
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
    auto fetching = [&] {
        for (const auto& d : started)
            if (d.name == "yt-dlp")
                for (pid_t f : children_named(d.pid, "ffmpeg"))
                    if (proc_text(f, "cmdline").find("m3u8") != std::string::npos) return true;
        return false;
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

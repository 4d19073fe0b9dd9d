// Whole batches in the test's own process with the real FFmpeg, ffprobe and
// yt-dlp: recordings already in the library, a stretch downloaded from the
// loopback broadcast service, the summary file after every clip, the events
// of each clip, and the failures and the cancel that keep what is finished.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "batch/run.h"
#include "batch_support.h"
#include "support/shared_broadcast.h"
#include "testbed/broadcast_server.h"
#include "command.h"
#include "commands.h"
#include "config.h"
#include "host_process.h"
#include "platform/temporary_names.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;
using namespace cvt::test;
using cvt::batch::BatchRequest;

namespace {

// The stage texts serve as keys too: the event hooks below compare `stage` with them to choose
// when to step in. If the wording changes in the program alone, those hooks stop firing.
constexpr const char* kFind = "Buscando el tramo del VOD…";
constexpr const char* kDownload = "Descargando solo este tramo…";
constexpr const char* kTrim = "Recortando el momento…";
constexpr const char* kExport = "Exportando MP4…";
constexpr const char* kDone = "Clip terminado";

// The zeros are also the answer for a file ffprobe cannot read, so a bad file fails the size and
// length checks that follow.
struct Probe {
    int width = 0, height = 0;
    double seconds = 0;
    int audio = 0;
};

Probe probe(const fs::path& p) {
    Probe out;
    auto r = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
                          "-of", "json", p.string()});
    auto v = cvt::json::parse(r.out);
    // Leaves before the lookups below, which take the presence of `streams` and `format` for
    // granted.
    if (r.code != 0 || !v) return out;
    for (const auto& s : v->find("streams")->items()) {
        if (s.find("codec_type")->as_string() == "video") {
            out.width = static_cast<int>(s.find("width")->as_uint());
            out.height = static_cast<int>(s.find("height")->as_uint());
        } else {
            // Whatever is not video is counted here, so the number is that of sound tracks as long
            // as the file holds just the two kinds.
            out.audio++;
        }
    }
    // ffprobe's JSON gives the duration as a string of seconds, hence stod and not a number read.
    out.seconds = std::stod(v->find("format")->find("duration")->as_string());
    return out;
}

// FFmpeg decodes the whole file and has nothing to say about it.
std::string decode_errors(const fs::path& p) {
    auto r = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", p.string(), "-f", "null", "-"});
    // A failed exit gives a text of its own even when stderr is empty, so a comparison with ""
    // cannot pass by accident.
    return r.code == 0 ? r.err : "exit " + std::to_string(r.code) + ": " + r.err;
}

// Every clip of a batch is ready, with a video that decodes cleanly.
template <typename Clips>
void expect_all_ready(const Clips& clips) {
    for (const auto& clip : clips) {
        EXPECT_EQ(clip.status, "ready") << clip.error.value_or("");
        // ASSERT leaves this helper and not the test that called it; it is here to keep the next
        // line from reading an empty optional.
        ASSERT_TRUE(clip.video_path.has_value());
        EXPECT_EQ(decode_errors(*clip.video_path), "");
    }
}

// The name a file of this process is written under before it is whole.
std::string temporary(const std::string& name, const std::string& extension) {
    return cvt::platform::temporary_name(name, 0, extension).string();
}

// Each test gets its own folder, broadcast server, data home and session file, while the generated
// media is made once and shared by the suite. Batches run inside the test process, so the tests
// can act from `on_event` in the middle of one.
class BatchRun : public ::testing::Test {
protected:
    // The process id keeps two runs of the tests at once out of each other's media. Static,
    // because the suite's teardown has no fixture object to ask.
    static fs::path media_dir() {
        return fs::temp_directory_path() / ("cvt-batch-media-" + std::to_string(::getpid()));
    }
    // Waits for the last test: the static flags that record the media as made would not have it
    // made again.
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        // Made by the first test that gets here and remembered after that, failure included: if it
        // could not be made, the later tests of this process stop at the assertion below too.
        static bool made = shared_broadcast_media(media_dir() / "sound", 60, true);
        ASSERT_TRUE(made) << "FFmpeg could not make the broadcast";
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("batch-run");
        fs::create_directories(dir_ / "destino");
        // `dir_` has to be set by now, as both this value and `data_folder` are built from it. The
        // tests create their BatchApp after SetUp, so it starts with these three variables in
        // place.
        data_ = std::make_unique<EnvGuard>("XDG_DATA_HOME", (dir_ / "data").string());
        web_ = std::make_unique<EnvGuard>("CORVANTA_TWITCH_WEB_URL", server_->url());
        helix_ = std::make_unique<EnvGuard>("CORVANTA_TWITCH_HELIX_URL", server_->url("/helix/"));
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / "twitch.json", std::ios::binary) << ana_session_text();
    }
    // GoogleTest calls this even when SetUp stopped at an assertion, so `server_` may still be
    // null; reset() accepts that.
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }

    // Lies under the folder SetUp gives as XDG_DATA_HOME; if one of the two moves, the other must
    // follow.
    fs::path data_folder() const { return dir_ / "data" / std::string(cvt::app::config::kIdentifier); }

    // A recording of broadcast `id` put in the library as a download would.
    void seed(BatchApp& a, const std::string& id, const std::string& name, const RecordingShape& shape,
              std::uint64_t origin_ms, std::uint64_t covers_ms, std::uint64_t broadcast_ms) {
        // Kept out of `destino`, because the hooks below take what they find there for batch
        // folders. `origin_ms` and `covers_ms` place the file in its broadcast: 20000 and 20000
        // mean it holds 0:20 to 0:40.
        const fs::path media = dir_ / "biblioteca" / name;
        ASSERT_TRUE(make_recording(media, shape)) << name;
        auto stored = cvt::app::vod::store_vod_metadata(
            a.app(), media, recording_metadata(id, media, origin_ms, covers_ms, broadcast_ms));
        ASSERT_TRUE(stored.has_value()) << stored.error();
    }

    BatchRequest request(const std::string& id, std::uint64_t broadcast_ms,
                         std::vector<cvt::batch::MomentRequest> moments) const {
        // Fields not set here keep their defaults. The 720 does not decide the size of the clip:
        // the first test asks for it and still gets 1080 by 1920.
        BatchRequest r;
        auto stream = cvt::json::parse(stream_json(id, broadcast_ms)).value();
        r.stream = cvt::json::read_value<cvt::twitch::StreamInfo>(stream).value();
        r.moments = std::move(moments);
        r.destination = (dir_ / "destino").string();
        r.template_id = "gameplay-solo";
        r.quality = "720";
        r.download_mode = "compatible";
        r.language = "es";
        r.video_quality = 30;
        return r;
    }

    // Called from event hooks as well as at the end, so the summary must be whole JSON whenever a
    // clip's first event goes out.
    static cvt::json::Value manifest(const fs::path& batch) {
        return cvt::json::parse(slurp(batch / "lote.json")).value();
    }

    std::unique_ptr<BroadcastServer> server_;
    fs::path dir_;
    // TearDown leaves these alone, so they last until the fixture is destroyed, after any BatchApp
    // local to the test.
    std::unique_ptr<EnvGuard> data_, web_, helix_;
};

TEST_F(BatchRun, ClipsFromTheLibraryAndADownloadedStretch) {
    BatchApp a;
    // Broadcast 123 lasts a minute; the library holds its first 40 s in two
    // pieces, the first with two sound tracks.
    seed(a, "123", "primera.mp4", {.seconds = 20, .audio_tracks = 2}, 0, 20000, 60000);
    seed(a, "123", "segunda.mp4", {.seconds = 20, .size = "854x480"}, 20000, 20000, 60000);
    // One window for each source: 2 s to 6 s is in the first file, 24 s to 28.5 s is 4 s into the
    // second, and 44 s to 48 s starts after the 40 s the library holds, so it must be downloaded.
    const BatchRequest req =
        request("123", 60000, {{"Primera", 2000, 6000}, {"Segunda", 24000, 28500}, {"Tercera", 44000, 48000}});

    // Before each clip starts, the summary already shows the one before it done.
    std::vector<std::string> seen_before;
    fs::path batch_dir;
    a.on_event = [&](const BatchEvent& e) {
        if (e.stage != kFind) return;
        // The destination starts out empty, so its one entry is the folder of this batch.
        for (const auto& entry : fs::directory_iterator(dir_ / "destino")) batch_dir = entry.path();
        const auto m = manifest(batch_dir);
        EXPECT_FALSE(m.find("cancelled")->as_bool());
        std::string statuses;
        for (const auto& c : m.find("clips")->items()) statuses += c.find("status")->as_string() + " ";
        // One entry for each kFind event. The comparison after the run therefore also shows that
        // each clip announced that stage once.
        seen_before.push_back(statuses);
    };
    auto answer = cvt::app::batch::run_montage_batch(a.app(), req);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(a.app().montage_state().running);
    EXPECT_EQ(seen_before,
              (std::vector<std::string>{"pending pending pending ", "ready pending pending ", "ready ready pending "}));

    const fs::path batch = answer->directory;
    EXPECT_EQ(batch.parent_path(), dir_ / "destino");
    EXPECT_EQ(batch, batch_dir);
    EXPECT_TRUE(batch.filename().string().starts_with("clips-")) << batch;
    EXPECT_FALSE(answer->cancelled);
    ASSERT_EQ(answer->clips.size(), 3u);

    // The summary at the end is the answer, pretty-printed.
    const std::string manifest = slurp(batch / "lote.json");
    // Compared byte for byte with the text made from the answer, so the last write must come after
    // the last change to a clip.
    EXPECT_EQ(manifest, cvt::batch::batch_manifest_text(*answer));
    EXPECT_TRUE(manifest.starts_with("{\n  \"directory\": ")) << manifest;
    EXPECT_FALSE(fs::exists(batch / temporary("lote.json", ".part")));

    // A folder's name is the clip's place in the request in three digits, then its start in
    // milliseconds. `audio` is 2 where the seeded recording had two tracks, which the cut must
    // keep.
    struct Want {
        const char* folder;
        std::uint64_t start, end;
        int audio;
        bool downloaded;
    } wants[] = {{"001-2000", 2000, 6000, 2, false},
                 {"002-24000", 24000, 28500, 1, false},
                 {"003-44000", 44000, 48000, 1, true}};
    const auto events = a.events();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& w = wants[i];
        const auto& clip = answer->clips[i];
        SCOPED_TRACE(w.folder);
        const fs::path folder = batch / w.folder;
        EXPECT_EQ(clip.status, "ready") << clip.error.value_or("");
        EXPECT_EQ(clip.error, std::nullopt);
        EXPECT_TRUE(clip.warnings.empty());
        EXPECT_EQ(clip.project_path, (folder / "proyecto.cvtclip").string());
        EXPECT_EQ(clip.video_path, (folder / "clip.mp4").string());
        EXPECT_EQ(clip.start_ms, w.start);
        EXPECT_EQ(clip.end_ms, w.end);

        const std::uint64_t length = w.end - w.start;
        const Probe source = probe(folder / "origen.mp4");
        // The tolerance of 100 ms is three frames at 30 fps.
        EXPECT_NEAR(source.seconds * 1000.0, static_cast<double>(length), 100.0);
        EXPECT_EQ(source.audio, w.audio);
        const Probe out = probe(folder / "clip.mp4");
        EXPECT_EQ(out.width, 1080);
        EXPECT_EQ(out.height, 1920);
        EXPECT_EQ(decode_errors(folder / "clip.mp4"), "");
        for (const std::string& gone :
             {temporary("origen.mp4", ".mp4"), temporary("clip.mp4", ".mp4"), temporary("proyecto.cvtclip", ".part")})
            EXPECT_FALSE(fs::exists(folder / gone)) << gone;
        bool has_download = false;
        for (const auto& entry : fs::directory_iterator(folder))
            has_download |= entry.path().filename().string().starts_with("twitch-vod-123-");
        // What a download brought stays beside the clip under this prefix. Its absence from the
        // first two folders shows that the library served them.
        EXPECT_EQ(has_download, w.downloaded);

        // The project opens in the editor as the clip was made.
        const cvt::json::Value args =
            cvt::json::parse(R"({"path":)" + cvt::json::to_json(*clip.project_path) + "}").value();
        auto opened = cvt::app::cmd::open_project(a.app(), cvt::app::Args("open_project", args));
        ASSERT_TRUE(opened.has_value()) << opened.error();
        const auto doc = cvt::json::parse(*opened).value();
        EXPECT_EQ(doc.find("missing")->items().size(), 0u);
        const auto& file = *doc.find("file");
        EXPECT_EQ(file.find("source_path")->as_string(), (folder / "origen.mp4").string());
        // The project refers to the cut file and not to the recording, so its times start again at
        // 0: 24000 to 28500 becomes 0 to 4500.
        EXPECT_EQ(cvt::json::to_json(*file.find("segments")),
                  R"([{"start_ms":0,"end_ms":)" + std::to_string(length) + "}]");
        EXPECT_EQ(file.find("audio_tracks")->items().size(), static_cast<std::size_t>(w.audio));
        EXPECT_EQ(file.find("output_size")->as_string(), "1080p");
        EXPECT_TRUE(file.find("normalize")->as_bool());
        EXPECT_EQ(file.find("fps")->as_uint(), 30u);
        const auto& meta = *file.find("vod_metadata");
        EXPECT_EQ(meta.find("video_id")->as_string(), "123");
        // The metadata, unlike the segments, keeps broadcast time, so the second clip has origin
        // 24000 and covers 4500.
        EXPECT_EQ(meta.find("origin_ms")->as_uint(), w.start);
        EXPECT_EQ(meta.find("covers_ms")->as_uint(), length);
        EXPECT_EQ(meta.find("media_path")->as_string(), (folder / "origen.mp4").string());
        EXPECT_EQ(meta.find("title")->as_string(), clip.title);
        // The rest is the recording's own record (a downloaded stretch measures its own length).
        if (!w.downloaded) {
            // 60000 is the length of the broadcast, not that of the 20 s file the clip was cut
            // from.
            EXPECT_EQ(meta.find("duration_ms")->as_uint(), 60000u);
        }

        // Each clip's events: its stages in order, each from 0, progress under
        // 100, and last the clip's record at 100.
        std::vector<std::string> want_stages = {kFind, kTrim, kExport, kDone};
        // The download comes second, between finding the stretch and cutting it.
        if (w.downloaded) want_stages.insert(want_stages.begin() + 1, kDownload);
        EXPECT_EQ(stages_of(events, i), want_stages);
        // Empty at first, so the clip's first event counts as a change of stage and is checked for
        // 0 too.
        std::string last_stage;
        std::optional<BatchEvent> last;
        for (const auto& e : events) {
            if (e.index != i) continue;
            EXPECT_EQ(e.total, 3u);
            EXPECT_EQ(e.title, clip.title);
            if (e.stage != last_stage) {
                // Only the first event of a stage is held to this; those after it may have any
                // percentage within the limit below.
                EXPECT_EQ(e.percent, e.stage == kDone ? 100.0 : 0.0) << e.stage;
            }
            if (e.stage != kDone) {
                // 100 is kept for the closing event, so a listener can take it to mean the clip is
                // over.
                EXPECT_LE(e.percent, 99.0);
                EXPECT_FALSE(e.result.has_value());
            }
            last_stage = e.stage;
            last = e;
        }
        ASSERT_TRUE(last && last->result);
        // A listener that sees just the events gets the same record as the caller of the batch.
        EXPECT_EQ(cvt::json::to_json(*last->result), cvt::batch::write_batch_clip_json(clip));
    }
}

TEST_F(BatchRun, AFailedClipKeepsWhatItFinishedAndTheNextOneRuns) {
    BatchApp a;
    seed(a, "123", "tramo.mp4", {.seconds = 20}, 0, 20000, 60000);
    // Broadcast 555's whole recording stops at 10 s, though the service says 60.
    seed(a, "555", "corto.mp4", {.seconds = 10}, 0, 0, 60000);
    // The first clip's source is spoilt as its export starts.
    a.on_event = [&](const BatchEvent& e) {
        // The first export event comes when the source and the project are both written. Opening
        // the stream empties `origen.mp4`, so FFmpeg is left with a few bytes of text.
        if (e.index == 0 && e.stage == kExport && e.percent == 0.0) {
            for (const auto& entry : fs::directory_iterator(dir_ / "destino"))
                std::ofstream(entry.path() / "001-1000" / "origen.mp4", std::ios::binary) << "no es un vídeo";
        }
    };
    // A title is never part of a path.
    const std::string nasty = "a/../b \"c\"\n" + std::string(10000, 'x');
    // The second title holds slashes, quotes, a line break and 10000 letters. Its folder is still
    // 002-5000, made of place and start, and the title comes back unchanged in the answer.
    auto answer =
        cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Uno", 1000, 4000}, {nasty, 5000, 8000}}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const fs::path batch = answer->directory;
    const auto& failed = answer->clips[0];
    EXPECT_EQ(failed.status, "failed");
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_TRUE(failed.error->starts_with("FFmpeg no terminó el clip: ")) << *failed.error;
    // The project is written before the export, so a failed export still reports it, while
    // `video_path` stays empty.
    EXPECT_EQ(failed.project_path, (batch / "001-1000" / "proyecto.cvtclip").string());
    EXPECT_EQ(failed.video_path, std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(batch / "001-1000" / "origen.mp4"));
    EXPECT_TRUE(fs::is_regular_file(batch / "001-1000" / "proyecto.cvtclip"));
    EXPECT_FALSE(fs::exists(batch / "001-1000" / temporary("clip.mp4", ".mp4")));
    EXPECT_FALSE(fs::exists(batch / "001-1000" / "clip.mp4"));
    EXPECT_EQ(answer->clips[1].status, "ready") << answer->clips[1].error.value_or("");
    EXPECT_EQ(answer->clips[1].title, nasty);
    EXPECT_EQ(answer->clips[1].video_path, (batch / "002-5000" / "clip.mp4").string());
    EXPECT_FALSE(answer->cancelled);
    const auto m = manifest(batch);
    EXPECT_EQ(m.find("clips")->items()[0].find("status")->as_string(), "failed");
    EXPECT_EQ(m.find("clips")->items()[1].find("status")->as_string(), "ready");

    // A whole recording shorter than the window's end: no cut is tried.
    a.on_event = nullptr;
    // The service promises 60 s, so a window of 20 s to 23 s looks possible until the 10 s file
    // itself is measured.
    auto short_one = cvt::app::batch::run_montage_batch(a.app(), request("555", 60000, {{"Tarde", 20000, 23000}}));
    ASSERT_TRUE(short_one.has_value()) << short_one.error();
    EXPECT_EQ(short_one->clips[0].status, "failed");
    EXPECT_EQ(short_one->clips[0].error, "El vídeo local está incompleto: el momento termina fuera del archivo real.");
    // kDone closes a failed clip as well, so it means finished and not successful; the status
    // tells which.
    EXPECT_EQ(stages_of(a.events(), 0).back(), kDone);
    EXPECT_FALSE(fs::exists(fs::path(short_one->directory) / "001-20000" / temporary("origen.mp4", ".mp4")));
    // The folder was already made when the clip failed, and it stays, without a cut or a project
    // in it.
    EXPECT_TRUE(fs::is_empty(fs::path(short_one->directory) / "001-20000"));

    // The batch folder disappears during the first clip: the summary cannot
    // be written, which ends the batch with its sentence, and the batch is over.
    fs::path removed;
    a.on_event = [&](const BatchEvent& e) {
        // `removed` doubles as the mark that this was done, so later events leave the disk alone.
        if (e.index == 0 && e.stage == kTrim && removed.empty()) {
            // Two earlier batches left their folders here; the one that is neither of them belongs
            // to the batch now running.
            for (const auto& entry : fs::directory_iterator(dir_ / "destino"))
                if (entry.path().string() != answer->directory && entry.path().string() != short_one->directory)
                    removed = entry.path();
            fs::remove_all(removed);
        }
    };
    auto gone =
        cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Uno", 1000, 4000}, {"Dos", 5000, 8000}}));
    ASSERT_FALSE(gone.has_value());
    // Both paths appear because the summary is written to its temporary first, and that is where
    // the missing folder is noticed. A clip's failure goes into its record, but a summary that
    // cannot be written is the error of the whole batch.
    EXPECT_EQ(gone.error(), "No se pudo guardar " + (removed / "lote.json").string() + ": " +
                                (removed / temporary("lote.json", ".part")).string() + ": No such file or directory");
    // The flag has to be cleared on the error path too, or the next batch would be refused as if
    // this one were still running.
    EXPECT_FALSE(a.app().montage_state().running);
}

TEST_F(BatchRun, CancelDuringTheSecondOfFiveClips) {
    BatchApp a;
    seed(a, "123", "tramo.mp4", {.seconds = 30}, 0, 30000, 60000);
    std::string second_answer;
    fs::path cancelled_partial;
    a.on_event = [&](const BatchEvent& e) {
        // Another batch while this one runs is refused and disturbs nothing.
        if (e.index == 0 && e.stage == kFind) {
            // Called from inside an event of the running batch, so the refusal must come at once:
            // waiting for the first batch here would hold up that same batch.
            auto other = cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Otro", 0, 1000}}));
            second_answer = other ? "answered" : other.error();
        }
        // The user cancels while the second clip is being cut.
        if (e.index == 1 && e.stage == kTrim && e.percent > 0.0 && cancelled_partial.empty()) {
            // The name is noted before the cancel, while the cut is under way, so the checks below
            // can look for that very file. A percentage above 0 shows that the cut has started.
            for (const auto& entry : fs::directory_iterator(dir_ / "destino"))
                cancelled_partial = entry.path() / "002-6000" / temporary("origen.mp4", ".mp4");
            auto r = cvt::app::cmd::cancel_montage_batch(a.app(),
                                                         cvt::app::Args("cancel_montage_batch", cvt::json::Value()));
            EXPECT_EQ(r.value_or(""), "true");
        }
    };
    auto answer = cvt::app::batch::run_montage_batch(
        a.app(),
        request("123", 60000,
                {{"1", 0, 5000}, {"2", 6000, 11000}, {"3", 12000, 17000}, {"4", 18000, 23000}, {"5", 24000, 29000}}));
    // A cancelled batch is still an answer, not an error, so the caller learns which clips were
    // finished.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(second_answer, "Ya hay un lote en marcha.");
    EXPECT_FALSE(a.app().montage_state().running);
    EXPECT_TRUE(answer->cancelled);
    ASSERT_EQ(answer->clips.size(), 5u);
    EXPECT_EQ(answer->clips[0].status, "ready") << answer->clips[0].error.value_or("");
    EXPECT_EQ(answer->clips[1].status, "cancelled");
    EXPECT_EQ(answer->clips[1].error, "Lote cancelado.");
    // The clip that was interrupted carries the cancel text; those that had not begun have the
    // same status and no error.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(answer->clips[i].status, "cancelled");
        EXPECT_EQ(answer->clips[i].error, std::nullopt);
    }
    // Without a progress event from the cut, the cancel above would not have been sent, and the
    // checks on the partial file would have nothing to look for.
    ASSERT_FALSE(cancelled_partial.empty()) << "the second clip's cut sent no progress";
    EXPECT_FALSE(fs::exists(cancelled_partial));
    EXPECT_FALSE(fs::exists(cancelled_partial.parent_path() / "origen.mp4"));
    // Clips never started have no folder and sent no event.
    EXPECT_FALSE(fs::exists(fs::path(answer->directory) / "003-12000"));
    // Indexes 0 and 1 are the finished clip and the interrupted one.
    for (const auto& e : a.events()) EXPECT_LT(e.index, 2u) << e.stage;
    EXPECT_EQ(slurp(fs::path(answer->directory) / "lote.json"), cvt::batch::batch_manifest_text(*answer));

    // The next batch starts afresh.
    a.on_event = nullptr;
    // The cancel must not outlive its batch, or this one would end cancelled before its clip was
    // ready.
    auto next = cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Otra vez", 0, 2000}}));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_FALSE(next->cancelled);
    EXPECT_EQ(next->clips[0].status, "ready") << next->clips[0].error.value_or("");
}

TEST_F(BatchRun, AStretchWithAHoleFailsItsClipWithThePartThatNeverCame) {
    BatchApp a;
    // 0:44 to 0:46 of the broadcast never comes, inside the moment 44 s to 48 s.
    server_->drop_segment("seg022.ts");
    auto answer = cvt::app::batch::run_montage_batch(a.app(), request("124", 60000, {{"Con hueco", 44000, 48000}}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto& clip = answer->clips[0];
    EXPECT_EQ(clip.status, "failed");
    EXPECT_EQ(clip.error,
              "No se pudo descargar el tramo completo del VOD: la parte del directo de 0:44 a 0:46 no llegó entera "
              "tras 4 intentos. No se guardó el tramo.");
    // Unlike the failed export above, there is no project either: the source it would refer to did
    // not arrive.
    EXPECT_EQ(clip.project_path, std::nullopt);
    EXPECT_EQ(clip.video_path, std::nullopt);
    EXPECT_EQ(manifest(answer->directory).find("clips")->items()[0].find("status")->as_string(), "failed");
    // Just the downloader's description may stay; a piece of video left here fails the check.
    for (const auto& entry : fs::directory_iterator(fs::path(answer->directory) / "001-44000"))
        EXPECT_TRUE(entry.path().filename().string().ends_with(".info.json")) << entry.path();
    // The stretch must stay out of the library as well, or a later batch could cut its clip from a
    // recording with a hole.
    EXPECT_FALSE(cvt::app::vod::lookup_cached_vod(a.app(), "124", 44000, 48000).has_value());
}

// 125: the stream after a dropped connection at 0:20 is encoded afresh, a
// segment of the moment is cut short once, and 0:04 to 0:06 of its head
// margin never comes. Its clip is ready, and what the stretch holds is told
// as it is: from 0:06, after its lost segment.
TEST_F(BatchRun, AMomentOverAReconnectAndALostMarginIsReady) {
    // Static for the same reason as in SetUp, and in a folder of its own beside `sound`;
    // `serve_from` then makes it the media of 125 alone.
    static bool made = shared_broadcast_media(media_dir() / "reconnect", 60, true, BroadcastGap{20, 1500, true});
    ASSERT_TRUE(made) << "FFmpeg could not make the broadcast with a reconnect";
    server_->serve_from("125", "reconnect");
    // The cut segment is spoilt for one request, so asking again gets it whole. The dropped one, 2
    // × 2 = 4 s to 6 s, lies before the moment's start at 15 s, so the clip can do without it.
    server_->cut_segment("seg012.ts", 1);
    server_->drop_segment("seg002.ts");
    {
        BatchApp a;
        auto answer =
            cvt::app::batch::run_montage_batch(a.app(), request("125", 60000, {{"Sobre el corte", 15000, 30000}}));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        expect_all_ready(answer->clips);
    }
    // A second BatchApp, made after the first is gone, so the lookup answers from what was stored
    // on disk.
    BatchApp a;
    auto after_hole = cvt::app::vod::lookup_cached_vod(a.app(), "125", 15000, 30000);
    ASSERT_TRUE(after_hole.has_value());
    // The start is moved past the lost segment, so the record does not claim the part before it.
    EXPECT_EQ(after_hole->metadata.origin_ms, 6000u);
}

// 126: 0:54 to 0:56 never comes, outside both its moments. Both are ready;
// the stretch holds 0:10 to 0:54, from which the second moment came without
// a download of its own.
TEST_F(BatchRun, MomentsBesideAHoleAreReadyFromOneStretch) {
    // Number 27 covers 27 × 2 = 54 s to 56 s, after the end of both moments.
    server_->drop_segment("seg027.ts");
    {
        BatchApp a;
        auto answer = cvt::app::batch::run_montage_batch(
            a.app(), request("126", 60000, {{"Antes del hueco", 30000, 36000}, {"Más cerca", 44000, 48000}}));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        expect_all_ready(answer->clips);
    }
    BatchApp a;
    auto held = cvt::app::vod::lookup_cached_vod(a.app(), "126", 44000, 48000);
    ASSERT_TRUE(held.has_value());
    // 10 s plus 44 s gives 54 s, exactly where the hole begins. The stretch starts 20 s before the
    // first moment and reaches past the second, which ends at 48 s.
    EXPECT_EQ(held->metadata.origin_ms, 10000u);
    EXPECT_EQ(held->metadata.covers_ms, 44000u);
    // The same start with an end at 55 s runs 1 s into the hole, so the library must not offer the
    // stretch for it.
    EXPECT_FALSE(cvt::app::vod::lookup_cached_vod(a.app(), "126", 44000, 55000).has_value());
}

TEST_F(BatchRun, AClipWritesThroughNothingAlreadyAtItsTemporaryNames) {
    BatchApp a;
    seed(a, "123", "tramo.mp4", {.seconds = 20}, 0, 20000, 60000);
    // Links at the first temporary names of the clip's two videos, to files
    // of the user's.
    const fs::path mine = dir_ / "mios";
    fs::create_directories(mine);
    std::ofstream(mine / "a.mp4", std::ios::binary) << "mío";
    std::ofstream(mine / "b.mp4", std::ios::binary) << "también mío";
    // The links go in at the clip's first event, before either video is written. The clip's folder
    // must exist by then, as create_symlink throws without it.
    a.on_event = [&](const BatchEvent& e) {
        if (e.index != 0 || e.stage != kFind) return;
        for (const auto& entry : fs::directory_iterator(dir_ / "destino")) {
            fs::create_symlink(mine / "a.mp4", entry.path() / "001-1000" / temporary("origen.mp4", ".mp4"));
            fs::create_symlink(mine / "b.mp4", entry.path() / "001-1000" / temporary("clip.mp4", ".mp4"));
        }
    };
    auto answer = cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Uno", 1000, 4000}}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto& clip = answer->clips[0];
    EXPECT_EQ(clip.status, "ready") << clip.error.value_or("");
    const fs::path folder = fs::path(answer->directory) / "001-1000";
    // 1000 to 4000 is 3 s, so the folder holds the real cut and not the few bytes of the linked
    // file.
    EXPECT_NEAR(probe(folder / "origen.mp4").seconds, 3.0, 0.1);
    EXPECT_EQ(probe(folder / "clip.mp4").height, 1920);
    // Writing through the link would have replaced these words with video.
    EXPECT_EQ(slurp(mine / "a.mp4"), "mío");
    EXPECT_EQ(slurp(mine / "b.mp4"), "también mío");
    // The links are still there, so the clip passed over the taken names and did not delete or
    // rename what it had not made.
    EXPECT_TRUE(fs::is_symlink(folder / temporary("origen.mp4", ".mp4")));
    EXPECT_TRUE(fs::is_symlink(folder / temporary("clip.mp4", ".mp4")));
}

}  // namespace

// A batch killed while it makes a clip leaves the file it was writing; the
// next batch into the same destination removes it.
TEST_F(BatchRun, TheNextBatchRemovesWhatAKilledOneLeft) {
    BatchApp a;
    seed(a, "123", "tramo.mp4", {.seconds = 20}, 0, 20000, 60000);
    // 14 s of clip, longer than in the other tests, gives the loop below more time to catch a
    // temporary file before it is renamed.
    const std::string args = "{\"request\":" + cvt::json::to_json(request("123", 60000, {{"Uno", 1000, 15000}})) + "}";
    Proc killed({CVT_EXE, "invoke", "montage_batch", args}, {}, dir_ / "killed.err");
    ASSERT_GT(killed.pid(), 0);
    // `temporary` gives names of the test's own process; those of the child are known by its
    // process id.
    const std::string mark = ".tmp-" + std::to_string(killed.pid()) + "-";
    // The batch's record is written through a temporary too, renamed at
    // once: only the clip's own temporaries live long enough to be caught.
    auto written = [&] {
        // Files come and go during the walk. With an error code a failed step ends this look
        // without an exception, and the next one starts again.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir_ / "destino", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find(mark) != std::string::npos && name.rfind("lote.json", 0) != 0) return it->path();
        }
        // An empty path means nothing was found, which the loop below and the last check both test
        // for.
        return fs::path();
    };
    fs::path left;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 10 ms and gives up after 60 s; the assertion then shows what the child wrote to
    // stderr.
    while ((left = written()).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(left.empty()) << slurp(dir_ / "killed.err");
    // SIGKILL cannot be caught, so the child has no chance to remove its files itself.
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    // Until it is waited for, a killed child still holds its process id and would seem to exist to
    // anything that looks it up.
    killed.wait();
    // The file could have been renamed between being seen and the kill; its absence after the next
    // batch would then prove nothing.
    ASSERT_TRUE(fs::exists(left));

    // `request` names the same destination each time, so this batch works beside the folder of the
    // killed one.
    auto answer = cvt::app::batch::run_montage_batch(a.app(), request("123", 60000, {{"Dos", 1000, 3000}}));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(fs::exists(left)) << left;
    // Looks for the dead process's mark once more, in case it left another temporary besides the
    // one caught.
    EXPECT_TRUE(written().empty());
}

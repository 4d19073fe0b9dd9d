// A batch clip's cameras and captions through `invoke` with the built
// program: the real face detector laid out beside it (or missing), the
// whisper-cli stand-in on the PATH hearing what the test says, espeak-ng
// speech, and the captions burned into the 1080×1920 picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "batch_support.h"
#include "face_fixture.h"
#include "testbed/broadcast_server.h"
#include "config.h"
#include "host_process.h"
#include "json/writer.h"
#include "testbed/env_guard.h"
#include "webcam/detect.h"

namespace fs = std::filesystem;
using namespace cvt::test;

namespace {

// Compared whole with the clip's warnings, so it must match the program's text letter for letter,
// accents included.
const std::string kCamerasWarning = "No se detectaron todas las cámaras: revisa su encuadre antes de publicar.";

// What run_batch brings back. The events are filled in whether or not the batch succeeded; clip
// and folder stay empty after a rejection, so a test asserts ok before it reads them.
struct Batch {
    bool ok = false;
    std::string answer;  // the rejection text when not ok
    std::vector<BatchEvent> events;
    cvt::json::Value clip;  // the one clip of the answer
    fs::path folder;        // its folder
};

// One gray frame of the picture at `seconds`, 1080×1920 bytes.
std::string gray_frame(const fs::path& video, double seconds) {
    // With -ss ahead of -i FFmpeg seeks in the input instead of decoding up to the moment. The
    // frame arrives on stdout with one byte a pixel and no header; a failed run gives an empty
    // string, which row_difference answers with -1.
    auto r = run_process({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", video.string(),
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    return r.code == 0 ? r.out : std::string();
}

// Mean absolute difference of two frames over rows [from, to).
double row_difference(const std::string& a, const std::string& b, int from, int to) {
    // A mean is never negative, so -1 marks frames of the wrong size. It fails a check for a least
    // difference but would pass a check for a greatest one, so a test needs the first kind on the
    // same frames too.
    if (a.size() != 1080u * 1920u || b.size() != a.size()) return -1;
    double sum = 0;
    // Rows lie one after another, 1080 bytes each: rows 960 to 1920 are bytes 1036800 to 2073600.
    // The casts keep a bright pixel such as 200 from being read as -56 where char is signed.
    for (std::size_t i = static_cast<std::size_t>(from) * 1080; i < static_cast<std::size_t>(to) * 1080; ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    // Needs from < to: an empty range would divide by zero.
    return sum / (1080.0 * (to - from));
}

// Each test has its own folder for the library, the destination and the programs it lays out,
// while the recordings, slow to make, are shared through media(). A test seeds the library first,
// then calls run_batch, then reads the answer and the files in the clip's folder.
class BatchClipMedia : public ::testing::Test {
protected:
    static fs::path media() {
        return fs::temp_directory_path() / ("cvt-batch-clip-media-" + std::to_string(::getpid()));
    }
    // Runs at the end of each suite built on this fixture, BatchCameras included; recording()
    // makes again whatever the next suite asks for.
    static void TearDownTestSuite() { fs::remove_all(media()); }

    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "espeak-ng"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        dir_ = fresh_dir("batch-clip-media");
        fs::create_directories(dir_ / "destino");
        fs::create_directories(data());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Where the program keeps its data once XDG_DATA_HOME is dir_/data. seed and run_batch both
    // set that variable, and the three must agree or the batch would look in another library.
    fs::path data() const { return dir_ / "data" / std::string(cvt::app::config::kIdentifier); }

    // Puts the recording in the library as the whole broadcast `id`.
    void seed(const std::string& id, const fs::path& recording, std::uint64_t broadcast_ms) {
        // Declared before the app so that it outlives it: the app is gone before the variable gets
        // its old value back.
        EnvGuard guard("XDG_DATA_HOME", (dir_ / "data").string());
        BatchApp a;
        auto r = cvt::app::vod::store_vod_metadata(a.app(), recording,
                                                   recording_metadata(id, recording, 0, 0, broadcast_ms));
        ASSERT_TRUE(r.has_value()) << r.error();
    }

    // The name alone decides whether a file is reused, and the shape counts only the first time.
    // Tests that share a name must therefore ask for the same shape, as the two users of
    // camara.mp4 do.
    static fs::path recording(const std::string& name, const RecordingShape& shape) {
        const fs::path p = media() / name;
        if (!fs::exists(p)) {
            EXPECT_TRUE(make_recording(p, shape)) << name;
        }
        return p;
    }

    // Runs the program as a child on one moment, `from` to `to` in milliseconds of the broadcast,
    // and sorts its output: events from stderr, the answer from stdout. `env` is taken by value,
    // so the caller's list can serve several runs.
    Batch run_batch(const std::string& id, std::uint64_t broadcast_ms, std::uint64_t from, std::uint64_t to,
                    const std::string& template_id, bool captions, std::vector<std::string> env = {},
                    const fs::path& exe = cvt::test::kFaceEditorExe) {
        // The destination is written as a JSON string with its escapes, but the template's id goes
        // between the quotes as it is, so it must hold nothing that needs escaping.
        const std::string request =
            R"({"request":{"captions":)" + std::string(captions ? "true" : "false") + R"(,"stream":)" +
            stream_json(id, broadcast_ms) + R"(,"moments":[{"title":"Momento","start_ms":)" + std::to_string(from) +
            R"(,"end_ms":)" + std::to_string(to) + R"(}],"destination":)" +
            cvt::json::to_json((dir_ / "destino").string()) + R"(,"template_id":")" + template_id +
            R"(","quality":"720","download_mode":"compatible","language":"es",)"
            R"("blurred_background":false,"video_quality":30,"model":null}})";
        env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
        auto r = run_process({exe.string(), "invoke", "montage_batch", request}, env);
        Batch b;
        b.ok = r.code == 0;
        std::size_t pos = 0;
        std::string last;
        // An unterminated last line is read as well: nl becomes the size, and pos, one past it,
        // ends the loop. Lines that are not JSON objects with an "event" are passed over, though
        // they still count for `last`.
        while (pos < r.err.size()) {
            std::size_t nl = r.err.find('\n', pos);
            if (nl == std::string::npos) nl = r.err.size();
            const std::string line = r.err.substr(pos, nl - pos);
            pos = nl + 1;
            if (!line.empty()) last = line;
            auto v = cvt::json::parse(line);
            if (!v || !v->is_object() || !v->find("event")) continue;
            // An event that batch_event does not turn into a BatchEvent is dropped, so the list
            // may be shorter than what the program sent.
            if (auto e = batch_event(v->find("event")->as_string(), cvt::json::to_json(*v->find("payload"))))
                b.events.push_back(*e);
        }
        if (!b.ok) {
            // A rejection is read as the last line of stderr that is not empty.
            b.answer = last;
            return b;
        }
        auto answer = cvt::json::parse(r.out);
        EXPECT_TRUE(answer.has_value()) << r.out;
        if (!answer) return b;
        // The request holds a single moment, so the first clip is the one wanted.
        b.clip = answer->find("clips")->items()[0];
        // A clip without a project has a null path here, which leaves the folder empty instead of
        // failing on a string that is not there.
        b.folder = fs::path(b.clip.find("project_path")->is_null() ? "" : b.clip.find("project_path")->as_string())
                       .parent_path();
        return b;
    }

    static std::vector<std::string> warnings(const Batch& b) {
        std::vector<std::string> out;
        for (const auto& w : b.clip.find("warnings")->items()) out.push_back(w.as_string());
        return out;
    }
    // Throws when the project file does not parse, which ends the test as failed; call it only
    // after ok has been asserted.
    static cvt::json::Value project(const Batch& b) {
        return cvt::json::parse(slurp(b.folder / "proyecto.cvtclip")).value();
    }

    // A whisper-cli that hears `words` ([[from, to, text], ...] in ms of the
    // clip) and an installed default model. The editor that finds it on the
    // PATH is the one without the recogniser the build lays out beside it.
    std::vector<std::string> speech_engine(const std::string& words) {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        // copy_file carries the permissions over too, so the copy can still be run.
        fs::copy_file(fs::path(CVT_TESTS_DIR) / "stand-ins" / "whisper-cli", bin / "whisper-cli",
                      fs::copy_options::overwrite_existing);
        fs::create_directories(data() / "models" / "whisper");
        // A file of 64 bytes, not a model that could recognise anything: the words come from
        // CVT_STANDIN_WORDS. The temporary stream closes at the end of the statement, so the file
        // is complete before the program starts.
        std::ofstream(data() / "models" / "whisper" / "ggml-base.bin", std::ios::binary)
            << "lmgg" << std::string(60, '\x01');
        const char* path = std::getenv("PATH");
        return {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"), "CVT_STANDIN_WORDS=" + words};
    }

    fs::path dir_;
};

// A batch clip with cameras, with the detector and without: each row is a
// clip made through the whole batch, so each is a test of its own.
struct CameraCase {
    const char* name;
    const char* template_id;
    bool detector;
    // Independent of the missing detector's own warning: the NoDetector row expects both.
    bool warns_of_cameras;
};

class BatchCameras : public BatchClipMedia, public ::testing::WithParamInterface<CameraCase> {};

// The rows expect none, one and two warnings in turn. The name becomes part of the test's name, so
// it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, BatchCameras,
                         ::testing::Values(CameraCase{"OneCameraOneFace", "camara-arriba", true, false},
                                           CameraCase{"TwoCamerasOneFace", "costream", true, true},
                                           CameraCase{"NoDetector", "camara-arriba", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BatchCameras, AreFoundOrWarnedAbout) {
    const CameraCase& c = GetParam();
    // Asked of every row, the one without the detector included.
    CVT_REQUIRE(fs::is_regular_file(cvt::test::kDetectorFolder / "libonnxruntime.so") &&
                    fs::is_regular_file(cvt::test::kDetectorFolder / "face_detection_yunet_2023mar.onnx"),
                "the face detector in " << cvt::test::kDetectorFolder.string());
    const fs::path source =
        recording("camara.mp4", {.seconds = 8, .size = "1280x720", .fps = 10, .camera = cvt::test::kAstronautPhoto});
    seed("321", source, 8000);
    fs::path exe = cvt::test::kFaceEditorExe;
    std::vector<std::string> expected;
    if (!c.detector) {
        // Without the detector: a copy of the program with nothing beside it.
        exe = dir_ / "solo" / "corvanta-clip";
        fs::create_directories(exe.parent_path());
        std::error_code ec;
        // A hard link gives the program a path of its own in the empty folder without copying it.
        // Linking fails across file systems, for instance when the temporary folder is on another
        // one, and then a copy is made.
        fs::create_hard_link(cvt::test::kFaceEditorExe, exe, ec);
        if (ec) fs::copy_file(cvt::test::kFaceEditorExe, exe);
        expected.push_back(std::string("Detector: ") + cvt::app::webcam::kNoDetectorText);
    }
    // Comes after the detector's warning because the lists are compared in order.
    if (c.warns_of_cameras) expected.push_back(kCamerasWarning);
    const Batch b = run_batch("321", 8000, 1000, 4000, c.template_id, false, {}, exe);
    ASSERT_TRUE(b.ok) << b.answer;
    EXPECT_EQ(b.clip.find("status")->as_string(), "ready") << cvt::json::to_json(b.clip);
    EXPECT_EQ(warnings(b), expected);
    EXPECT_TRUE(fs::is_regular_file(b.folder / "clip.mp4"));
    const auto stages = stages_of(b.events, 0);
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Buscando la webcam…"), stages.end());
    // The first camera's crop: found around the face in the top right
    // corner, or the template's default box when nothing was found.
    const cvt::json::Value doc = project(b);
    // Points into `doc`, which must stay alive as long as the crop is read.
    const cvt::json::Value* camera = nullptr;
    for (const auto& track : doc.find("project")->find("tracks")->items())
        for (const auto& item : track.find("items")->items())
            if (item.find("id")->as_string() == "camara_0") camera = item.find("source_rect");
    ASSERT_NE(camera, nullptr);
    // Read from the number of warnings: none means the only camera was found, one means the first
    // of two was, and two means there was no detector, so the crop's place is not checked.
    const bool found = expected.empty() || expected.size() == 1;
    const auto x = camera->find("x")->as_number(), y = camera->find("y")->as_number();
    const auto w = camera->find("width")->as_number(), h = camera->find("height")->as_number();
    if (found) {
        // The face sits at x 1020..1260, y 20..260 of the 1280×720 frame.
        EXPECT_GT(x + w / 2, 900.0);
        // The face's centre is near (1140, 140), so the crop's centre must lie right of 900 and in
        // the upper half, above 360. The margin leaves the detector free to choose the crop's
        // size.
        EXPECT_LT(y + h / 2, 360.0);
    }
}

// A template without cameras looks for none and warns of nothing.
TEST_F(BatchClipMedia, ATemplateWithoutCamerasLooksForNone) {
    const fs::path source =
        recording("camara.mp4", {.seconds = 8, .size = "1280x720", .fps = 10, .camera = cvt::test::kAstronautPhoto});
    seed("321", source, 8000);
    const Batch plain = run_batch("321", 8000, 1000, 4000, "gameplay-solo", false);
    ASSERT_TRUE(plain.ok) << plain.answer;
    EXPECT_TRUE(warnings(plain).empty());
    const auto stages = stages_of(plain.events, 0);
    // The missing stage shows that no search was made; the empty warnings alone would also fit a
    // search that went well.
    EXPECT_EQ(std::find(stages.begin(), stages.end(), "Buscando la webcam…"), stages.end());
}

TEST_F(BatchClipMedia, CaptionsAreHeardAndBurnedIn) {
    const fs::path wav = media() / "voz.wav";
    if (!fs::exists(wav)) {
        fs::create_directories(media());
        ASSERT_EQ(run_process({"espeak-ng", "-v", "es", "-w", wav.string(), "Hola a todos, esto es una prueba"}).code,
                  0);
    }
    // A still picture, so only the captions change it.
    const fs::path source = recording(
        "voz.mp4", {.seconds = 62, .size = "320x180", .fps = 10, .speech = wav, .picture = "color=c=0x336699"});
    seed("654", source, 62000);
    // The last two words straddle and follow the clip's end.
    const auto env =
        speech_engine(R"([[100,1500," Hola"],[1600,2400," todos"],[59900,60400," fin"],[60000,60500," fuera"]])");

    // The clip lasts 61000 - 1000 = 60000 ms, and the words are timed from its start. "fin" (59900
    // to 60400) crosses the end and is kept, cut short; "fuera" starts exactly at 60000 and is
    // left out.
    const Batch b = run_batch("654", 62000, 1000, 61000, "gameplay-solo", true, env, CVT_EXE_WITHOUT_RECOGNISER);
    ASSERT_TRUE(b.ok) << b.answer;
    EXPECT_EQ(b.clip.find("status")->as_string(), "ready") << cvt::json::to_json(b.clip);
    EXPECT_TRUE(warnings(b).empty());
    const auto stages = stages_of(b.events, 0);
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Transcribiendo este clip…"), stages.end());

    const auto doc = project(b);
    EXPECT_TRUE(doc.find("captions_enabled")->as_bool());
    std::vector<std::string> texts;
    for (const auto& w : doc.find("transcription_words")->items()) {
        texts.push_back(w.find("text")->as_string());
        EXPECT_LE(w.find("end_ms")->as_uint(), 60000u);
        EXPECT_FALSE(w.find("removed")->as_bool());
    }
    // The words also lose the leading space they were heard with.
    EXPECT_EQ(texts, (std::vector<std::string>{"Hola", "todos", "fin"}));
    // The recogniser heard "fin" to the end of the sound, past the clip's end.
    const auto& words = doc.find("transcription_words")->items();
    // Stops here on any other count, since words[2] is read next.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2].find("start_ms")->as_uint(), 59900u);
    EXPECT_EQ(words[2].find("end_ms")->as_uint(), 60000u);

    // "Hola" is on screen at 0.8 s; nothing is said at 30 s.
    const fs::path clip = b.folder / "clip.mp4";
    const std::string spoken = gray_frame(clip, 0.8), quiet = gray_frame(clip, 30.0);
    // Over these 960 rows, a mean above 1.0 takes more than 1036800 gray levels of difference in
    // total. It also fails on the -1 of a frame that could not be read, which the next check would
    // let through.
    EXPECT_GT(row_difference(spoken, quiet, 960, 1920), 1.0) << "no caption in the lower half";
    // The top third should be the same in both frames; the half level allows for the encoder's
    // small changes.
    EXPECT_LT(row_difference(spoken, quiet, 0, 640), 0.5) << "the picture above the captions changed";
}

TEST_F(BatchClipMedia, ClipsWithoutSoundOrSpeechGoOnWithoutCaptions) {
    seed("777", recording("mudo.mp4", {.seconds = 6, .audio_tracks = 0}), 6000);
    seed("778", recording("tono.mp4", {.seconds = 6}), 6000);
    // One engine serves both cases; an empty list means no words heard.
    const auto env = speech_engine("[]");
    struct Case {
        const char* id;
        const char* warning;
        bool transcribed;
    } cases[] = {
        {"777", "El vídeo no contiene audio; clip sin subtítulos.", false},
        {"778", "Whisper no encontró palabras; clip sin subtítulos.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Batch b = run_batch(c.id, 6000, 1000, 4000, "gameplay-solo", true, env, CVT_EXE_WITHOUT_RECOGNISER);
        ASSERT_TRUE(b.ok) << b.answer;
        EXPECT_EQ(b.clip.find("status")->as_string(), "ready") << cvt::json::to_json(b.clip);
        EXPECT_EQ(warnings(b), std::vector<std::string>{c.warning});
        EXPECT_TRUE(project(b).find("transcription_words")->items().empty());
        const auto stages = stages_of(b.events, 0);
        // Compares presence with the expectation, so a transcription started on a silent video
        // fails as surely as one skipped on the tone.
        EXPECT_EQ(std::find(stages.begin(), stages.end(), "Transcribiendo este clip…") != stages.end(), c.transcribed);
        EXPECT_TRUE(fs::is_regular_file(b.folder / "clip.mp4"));
    }
}

}  // namespace

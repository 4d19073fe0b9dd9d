// A batch's checks before anything is made: each refusal answers its own
// sentence, leaves no folder and leaves the batch state idle; only a batch
// with captions asks for the speech engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app.h"
#include "batch/run.h"
#include "platform/dialogs.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;
using cvt::batch::BatchRequest;

namespace {

// Everything a test writes lies under one folder of its own: an output folder that has to stay
// empty, a place for fake programs, and a data folder without models.
class BatchChecks : public ::testing::Test {
protected:
    // The folder name depends only on the process number, so what an interrupted run left under
    // the same number is removed first. Without that, an old mark or an old output folder would
    // falsify the checks.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cvt-batch-checks-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "destino");
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A request that each test spoils in one or two places. Its parts have to agree with each
    // other: the id is the number at the end of the address, and the moment from 10 to 20 s lies
    // inside the 600 s broadcast. The destination exists because SetUp made it.
    BatchRequest good() const {
        BatchRequest r;
        r.stream.id = "123";
        r.stream.url = "https://www.twitch.tv/videos/123";
        r.stream.duration_ms = 600000;
        r.moments = {{"Jugada", 10000, 20000}};
        r.destination = (dir_ / "destino").string();
        r.template_id = "gameplay-solo";
        r.quality = "720";
        r.download_mode = "compatible";
        r.language = "es";
        r.video_quality = 23;
        return r;
    }

    // A whisper-cli of the test's own on the PATH, in a folder no earlier
    // test used, that leaves a mark each time it is run.
    fs::path marking_whisper_cli() {
        // The counter gives each call a new folder, bin/0 and then bin/1, so a test can put a
        // different program path first on the PATH each time.
        const fs::path bin = dir_ / "bin" / std::to_string(counter_++);
        fs::create_directories(bin);
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before it is made executable or run. It sends its only output to the mark file and
        // ends successfully.
        std::ofstream(bin / "whisper-cli") << "#!/bin/sh\necho run >> '" << (dir_ / "whisper-runs").string() << "'\n";
        fs::permissions(bin / "whisper-cli", fs::perms::owner_all);
        return bin;
    }
    // The mark lasts until the test folder is deleted, so this cannot say which run left it. A
    // check that nothing was run has to come before the first step that may run it.
    bool whisper_was_run() const { return fs::exists(dir_ / "whisper-runs"); }

    // Runs a batch that must fail and returns its sentence, checking along the way that no flag
    // stays raised and no folder appears. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value. An unexpected success returns an empty string, which then
    // also differs from the sentence the caller wants.
    std::string refusal(cvt::app::App& app, const BatchRequest& r) {
        auto answer = cvt::app::batch::run_montage_batch(app, r);
        EXPECT_FALSE(answer.has_value());
        EXPECT_FALSE(app.montage_state().running);
        EXPECT_TRUE(fs::is_empty(dir_ / "destino")) << "a refused batch made a folder";
        return answer ? std::string() : answer.error();
    }

    // The dialogs have no scripted answers and the callback drops what it is given. The app is
    // returned as an unnamed value, so it is built directly in the caller's variable without a
    // copy or a move.
    cvt::app::App make_app() {
        return cvt::app::App(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                             [](auto, const auto&) {});
    }

    fs::path dir_;
    int counter_ = 0;
};

// The rows with two faults fix the order: broadcast identity, number of moments, template,
// download mode, then export choices. Moving a check would answer with the other fault's sentence.
// Several rows sit just beyond a limit, such as 101 moments or video qualities 15 and 33.
TEST_F(BatchChecks, EachCheckAnswersItsSentenceInOrder) {
    using Edit = std::function<void(BatchRequest&)>;
    // Edit is a std::function because one row captures this to reach the test folder, which a
    // plain function pointer could not hold.
    struct Case {
        const char* what;
        Edit edit;
        const char* text;
    } cases[] = {
        {"bad broadcast id", [](BatchRequest& r) { r.stream.id = "12a"; },
         "El VOD no tiene un identificador válido de Twitch."},
        // The identity comes before the count.
        {"identity before count",
         [](BatchRequest& r) {
             // The address is well formed but names video 9 while the id stays 123. The moments
             // are emptied too, so the count sentence would appear if it were checked first.
             r.stream.url = "https://www.twitch.tv/videos/9";
             r.moments.clear();
         },
         "La URL y el identificador del VOD no corresponden al mismo directo."},
        {"no moments", [](BatchRequest& r) { r.moments.clear(); }, "Selecciona entre 1 y 100 momentos."},
        {"101 moments",
         [](BatchRequest& r) {
             r.moments.assign(101, {"m", 0, 1000});
         },
         "Selecciona entre 1 y 100 momentos."},
        {"unknown template", [](BatchRequest& r) { r.template_id = "Gameplay-solo"; }, "Plantilla desconocida."},
        {"template before quality",
         [](BatchRequest& r) {
             r.template_id = "x";
             r.quality = "480";
         },
         "Plantilla desconocida."},
        {"unknown quality", [](BatchRequest& r) { r.quality = "480"; }, "Calidad de VOD desconocida."},
        {"unknown mode", [](BatchRequest& r) { r.download_mode = "turbo"; }, "Modo de descarga de VOD desconocido."},
        {"mode before export choices",
         [](BatchRequest& r) {
             r.download_mode = "";
             r.video_quality = 15;
         },
         "Modo de descarga de VOD desconocido."},
        {"quality 15", [](BatchRequest& r) { r.video_quality = 15; }, "Calidad o idioma de montaje no admitidos."},
        {"quality 33", [](BatchRequest& r) { r.video_quality = 33; }, "Calidad o idioma de montaje no admitidos."},
        {"language fr", [](BatchRequest& r) { r.language = "fr"; }, "Calidad o idioma de montaje no admitidos."},
        {"moment past the end",
         [](BatchRequest& r) {
             // One millisecond past the end of the 600000 ms broadcast. It is added after a valid
             // moment, so the check has to go through the list and not stop at the first.
             r.moments.push_back({"tarde", 590000, 600001});
         },
         "El momento queda fuera del directo o tiene sus límites invertidos."},
        {"short moment",
         [](BatchRequest& r) {
             // 499 ms long, one short of the half second required.
             r.moments.push_back({"corto", 1000, 1499});
         },
         "El momento dura menos de medio segundo."},
        {"moment near the 64-bit limit",
         [](BatchRequest& r) {
             // The span is 1000 ms long and its ends are in order, so only the comparison with the
             // broadcast's length can refuse it. The end is the largest 64-bit value, where adding
             // anything would wrap round to a small number.
             r.moments.push_back({"x", 18446744073709550615ull, 18446744073709551615ull});
         },
         "El momento queda fuera del directo o tiene sus límites invertidos."},
        {"broadcast of unknown length", [](BatchRequest& r) { r.stream.duration_ms = 0; },
         "El momento queda fuera del directo o tiene sus límites invertidos."},
        {"destination missing", [this](BatchRequest& r) { r.destination = (dir_ / "no-existe").string(); },
         "Elige una carpeta de salida existente."},
        {"destination empty", [](BatchRequest& r) { r.destination.clear(); }, "Elige una carpeta de salida existente."},
    };
    // One app serves all the rows, so a refusal that left the batch marked as running would spoil
    // the next row as well as its own.
    auto app = make_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new request for each row, so edits do not add up.
        BatchRequest r = good();
        c.edit(r);
        EXPECT_EQ(refusal(app, r), c.text);
    }
}

// The flag is raised by hand and nothing is downloaded. With both faults present the count
// sentence wins, so the download check comes after that one.
TEST_F(BatchChecks, ABroadcastDownloadBlocksTheBatch) {
    auto app = make_app();
    app.vod_download_state().running = true;
    EXPECT_EQ(refusal(app, good()), "Espera a que termine la descarga del VOD antes de montar el lote.");
    // The count is checked first.
    BatchRequest none = good();
    none.moments.clear();
    EXPECT_EQ(refusal(app, none), "Selecciona entre 1 y 100 momentos.");
}

TEST_F(BatchChecks, ARunningBatchIsLeftAlone) {
    auto app = make_app();
    app.montage_state().running = true;
    // Called directly and not through refusal(), which expects the running flag to be down
    // afterwards. Here it must still be up, since it belongs to the other batch.
    auto answer = cvt::app::batch::run_montage_batch(app, good());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Ya hay un lote en marcha.");
    EXPECT_TRUE(app.montage_state().running) << "the other batch's flag was cleared";
}

// The fault a request is refused for shows how far the checks got. With captions off, an unknown
// model is not even looked at and the late moment is reported. With captions on, a missing engine,
// an unknown model and a model that is not installed end the batch in three different ways.
TEST_F(BatchChecks, OnlyABatchWithCaptionsLooksForTheSpeechEngine) {
    // Read before the guards below change the variable. The fallback matters because building a
    // string from a null pointer is undefined.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Points the data folder at an empty one, so models installed by whoever runs the tests do not
    // count.
    EnvGuard data("XDG_DATA_HOME", (dir_ / "data").string());
    auto app = make_app();
    BatchRequest late_failure = good();
    late_failure.moments.push_back({"tarde", 590000, 600001});  // refused after the speech checks
    {
        // The fake comes first in the search order, so it is found even on a machine that has a
        // real whisper-cli.
        EnvGuard p("PATH", marking_whisper_cli().string() + ":" + path);
        late_failure.captions = false;
        late_failure.model = std::string("no-existe");
        EXPECT_EQ(refusal(app, late_failure), "El momento queda fuera del directo o tiene sus límites invertidos.");
        EXPECT_FALSE(whisper_was_run());
    }
    {
        EnvGuard p("PATH", "/usr/bin:/bin");
        BatchRequest r = good();
        r.captions = true;
        // The case needs a PATH without the program. Where the system has one in /usr/bin the test
        // stops here, instead of failing later with a sentence that explains nothing.
        ASSERT_FALSE(fs::exists("/usr/bin/whisper-cli"));
        EXPECT_EQ(refusal(app, r), "Falta el motor Whisper: instálalo o desactiva los subtítulos del lote.");
    }
    {
        EnvGuard p("PATH", marking_whisper_cli().string() + ":" + path);
        BatchRequest r = good();
        r.captions = true;
        r.model = std::string("no-existe");
        const std::string unknown = refusal(app, r);
        EXPECT_TRUE(whisper_was_run());
        // An empty string would mean the batch was accepted. The exact sentence is left open; it
        // only has to differ from the one for a known model that is not installed.
        EXPECT_NE(unknown, "");
        EXPECT_NE(unknown, "Descarga primero el modelo desde Subtítulos, o elige uno ya instalado.");
        r.model.reset();  // the default model, not installed in this data folder
        EXPECT_EQ(refusal(app, r), "Descarga primero el modelo desde Subtítulos, o elige uno ya instalado.");
    }
}

}  // namespace

// The speech-model download and install against a loopback server, with a
// catalogue row made for the test (the real rows name files of hundreds of
// megabytes whose digests only the real files have), and the file digest.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/value.h"
#include "platform/dialogs.h"
#include "platform/temporary_names.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "whisper/models.h"
#include "support/time_scale.h"

using namespace cvt;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Exercises the model download from request to installed file. The fixture gives each test its own
// folder, a local server with a good, a short and a stalling answer, and an App whose progress
// events are parsed and kept. A test makes a catalogue row with the size and digest it wants, runs
// the download, then looks at the result, the folder and the events. The server's handlers run
// beside the download, so the flags they share with the test are atomic and the events have a
// lock.
struct DownloadEvent {
    double percent = 0;
    std::string stage;
};

// 64 KiB of a fixed pattern and its SHA-256 (computed by `sha256sum`).
std::string body() {
    // The size is given first, so that the loop only overwrites bytes that exist.
    std::string b(64 * 1024, '\0');
    // Values run from 0 to 250: the first three bytes are 7, 138 and 18. Neighbours differ, so a
    // lost or repeated stretch changes the digest.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + 7) % 251);
    return b;
}

class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests running at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("cvt-model-dl-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died earlier may have had the same process id and left its folder behind.
        fs::remove_all(dir_);
        dest_ = dir_ / "models" / "whisper" / "ggml-test.bin";
        legacy_part_ = dir_ / "models" / "whisper" / "ggml-test.bin.part";

        // Sends half the body, waits until curl has put it in the part file
        // (and not under the installed name), then the rest.
        svr_.Get("/ggml-test.bin", [this](const httplib::Request&, httplib::Response& res) {
            // The provider is called again with a growing offset until the whole length has been
            // sent.
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t half = body_.size() / 2;
                                         if (offset == 0) return sink.write(body_.data(), half);
                                         // Waits at most 200 x 10 ms, about two seconds. If the
                                         // temporary file never shows up the rest is sent anyway,
                                         // and the flag left false fails the test that checks it
                                         // instead of hanging the server.
                                         for (int i = 0; i < 200 && !part_seen_; ++i) {
                                             std::error_code ec;
                                             part_seen_ = !part_files().empty() && !fs::exists(dest_, ec);
                                             if (!part_seen_) std::this_thread::sleep_for(10ms);
                                         }
                                         return sink.write(body_.data() + half, body_.size() - half);
                                     });
        });
        svr_.Get("/short.bin", [this](const httplib::Request&, httplib::Response& res) {
            // The announced length matches these 1000 bytes, so for curl the transfer succeeds and
            // only the size in the row can expose the gap.
            res.set_content(body_.substr(0, 1000), "application/octet-stream");
        });
        svr_.Get("/stall.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // Ten bytes of the promised 65536, then silence: the
                                         // connection stays open and gives curl nothing to count.
                                         if (offset == 0) return sink.write(body_.data(), 10);
                                         // Ends after about five seconds or as soon as the fixture
                                         // is torn down.
                                         for (int i = 0; i < 500 && !stop_; ++i) std::this_thread::sleep_for(10ms);
                                         return false;
                                     });
        });
        ASSERT_TRUE(svr_.start());
    }
    void TearDown() override {
        // Set before the server stops, so that a handler still waiting in the stalled answer
        // leaves its loop.
        stop_ = true;
        svr_.stop();
        // After the server has stopped, since a handler may still be looking into this folder.
        fs::remove_all(dir_);
    }
    std::string url(const std::string& path) const { return svr_.url(path); }

    // The regular files under the download's temporary names.
    std::vector<fs::path> part_files() const {
        std::vector<fs::path> found;
        std::error_code ec;
        // A folder that does not exist yet sets the error code and gives an empty list, which the
        // handlers and the failure tests count on.
        for (fs::directory_iterator it(dest_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // is_regular_file follows links, so without the second test a planted link to a
            // regular file would count as a part file.
            if (name.rfind("ggml-test.bin.tmp-", 0) == 0 && it->is_regular_file(ec) && !it->is_symlink(ec))
                found.push_back(it->path());
        }
        return found;
    }

    // The address is passed to the download separately, so the row only has to vary in size and
    // digest.
    whisper::SpeechModel row(std::uint64_t size, std::string_view sha) const {
        return {"test", "Prueba", "ggml-test.bin", "", sha, "", size};
    }

    std::mutex m_;
    std::vector<DownloadEvent> events_;
    // Declared after the lock and the events because its callback uses both: members are built in
    // this order and destroyed in reverse.
    app::App app_{std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                  [this](std::string_view name, const std::string& payload) {
                      EXPECT_EQ(name, "transcription://progress");
                      auto v = json::parse(payload);
                      ASSERT_TRUE(v) << payload;
                      std::lock_guard lk(m_);
                      events_.push_back({v->find("percent")->as_number(), v->find("stage")->as_string()});
                  }};
    const std::string body_ = body();
    fs::path dir_, dest_, legacy_part_;
    // Written on one thread and read on another: the handlers set the first and poll the second.
    std::atomic<bool> part_seen_{false}, stop_{false};
    // Last, so that it is destroyed first, while everything its handlers refer to still exists.
    cvt::test::LoopbackHttp svr_;
};

std::string sha_of(const fs::path& dir, const std::string& bytes) {
    fs::create_directories(dir);
    fs::path f = dir / "sha-probe";
    // The temporary stream is closed at the end of the statement, so all bytes are in the file
    // before it is hashed.
    std::ofstream(f, std::ios::binary) << bytes;
    auto h = app::whisper::sha256_file_hex(f);
    fs::remove(f);
    // An error comes back as text in the digest's place, and a failed comparison then shows the
    // reason.
    return h ? *h : h.error();
}

}  // namespace

TEST(FileDigest, KnownValuesAndFailures) {
    fs::path dir = fs::temp_directory_path() / ("cvt-sha-" + std::to_string(::getpid()));
    EXPECT_EQ(sha_of(dir, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_of(dir, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read: a million 'a' is a published test vector.
    EXPECT_EQ(sha_of(dir, std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(app::whisper::sha256_file_hex(dir / "none").error(),
              "No se pudo abrir el archivo descargado: No such file or directory");
    // Linux lets a directory be opened for reading and refuses the read itself, so this reaches
    // the second message and not the first.
    EXPECT_EQ(app::whisper::sha256_file_hex(dir).error(), "No se pudo leer el archivo descargado: Is a directory");
    fs::remove_all(dir);
}

TEST_F(ModelDownload, InstallsThroughThePartFile) {
    // The expected digest comes from the project's own function, which FileDigest checks against
    // known values.
    const std::string sha = sha_of(dir_ / "probe", body_);
    // What older versions left under their part name goes first.
    fs::create_directories(dest_.parent_path());
    std::ofstream(legacy_part_) << "old";

    auto r = app::whisper::download_speech_model(app_, row(body_.size(), sha), url("/ggml-test.bin"), dest_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dest_);
    EXPECT_TRUE(part_seen_) << "the transfer is written under a temporary name first";
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(fs::exists(legacy_part_));
    EXPECT_EQ(cvt::test::slurp(dest_), body_);

    // 0 %, the bytes as they come (the whole always told), the check, done.
    std::lock_guard lk(m_);
    // The lines below index the first event and the last three, so fewer events would read out of
    // bounds.
    ASSERT_GE(events_.size(), 4u);
    EXPECT_EQ(events_[0].percent, 0);
    // 65536 bytes are 0.0625 MiB: 0 as a whole number here, 0,1 with one decimal in the later
    // messages.
    EXPECT_EQ(events_[0].stage, "Descargando el modelo Prueba de Whisper (~0 MiB)…");
    // The last two events are the check and the end; those between the first and these report
    // bytes.
    const std::size_t checking = events_.size() - 2;
    for (std::size_t i = 1; i < checking; ++i) {
        EXPECT_GE(events_[i].percent, events_[i - 1].percent) << i;
        EXPECT_EQ(events_[i].stage.rfind("Descargando el modelo Prueba de Whisper: ", 0), 0u) << events_[i].stage;
    }
    // The transfer fills the scale up to 90, and the check starts from the same figure, so the
    // percentage does not step back.
    EXPECT_EQ(events_[checking - 1].percent, 90);
    EXPECT_EQ(events_[checking - 1].stage, "Descargando el modelo Prueba de Whisper: 0,1 de 0,1 MiB…");
    EXPECT_EQ(events_[checking].percent, 90);
    EXPECT_EQ(events_[checking].stage, "Comprobando el modelo descargado…");
    EXPECT_EQ(events_.back().percent, 100);
    EXPECT_EQ(events_.back().stage, "Modelo de Whisper listo");
}

// Links planted at the names the download would take, or at the part name
// of older versions, are never written through: the file they point at
// keeps its bytes and the model still installs.
TEST_F(ModelDownload, PlantedLinksAreNeverFollowed) {
    const std::string sha = sha_of(dir_ / "probe", body_);
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_directories(dest_.parent_path());
    // Made with the same naming function and the same process as the download, so these are names
    // it will really try.
    const fs::path planted[] = {platform::temporary_name(dest_, 0, ".part"),
                                platform::temporary_name(dest_, 1, ".part")};
    for (const auto& link : planted) fs::create_symlink(victim, link);
    fs::create_symlink(victim, legacy_part_);

    auto r = app::whisper::download_speech_model(app_, row(body_.size(), sha), url("/ggml-test.bin"), dest_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cvt::test::slurp(dest_), body_);
    EXPECT_EQ(cvt::test::slurp(victim), "keep me");
    // The links are still there: an occupied name is passed over, neither removed nor written to.
    for (const auto& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << link;
    // The older part name is treated differently: what stands there is deleted, and deleting a
    // link leaves its target alone.
    EXPECT_FALSE(fs::is_symlink(legacy_part_));
    EXPECT_TRUE(part_files().empty());
}

TEST_F(ModelDownload, RefusedFilesLeaveNothing) {
    const std::string sha = sha_of(dir_ / "probe", body_);
    const std::string wrong(64, '0');
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t size;
        std::string sha;
        std::string error;
    };
    // Each case is stopped by a different guard: the byte count, the digest and curl's own exit
    // status, 22 for an HTTP error. The second sends the right number of bytes, so only the digest
    // can refuse it, and the message names the digest that was found.
    const Case cases[] = {
        {"cut short", "/short.bin", body_.size(), sha,
         "La descarga del modelo está incompleta: 1000 bytes en vez de 65536"},
        {"other bytes", "/ggml-test.bin", body_.size(), wrong,
         "El modelo descargado no es el esperado (SHA-256 " + sha + "). No se ha instalado."},
        {"not found", "/missing.bin", body_.size(), sha,
         "No se pudo descargar el modelo de Whisper: curl: (22) The requested URL returned error: 404"},
    };
    for (const auto& c : cases) {
        auto r = app::whisper::download_speech_model(app_, row(c.size, c.sha), url(c.path), dest_);
        ASSERT_FALSE(r) << c.what;
        // Only the beginning is compared, since more text may follow the part that is fixed.
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what;
        EXPECT_TRUE(part_files().empty()) << c.what;
        EXPECT_FALSE(fs::exists(dest_)) << c.what;
    }
}

TEST_F(ModelDownload, StalledTransferFailsInsteadOfHanging) {
    app::whisper::DownloadLimits quick;
    // One second of near silence is enough to give up, well before the server's five.
    quick.low_speed_time_s = 1;
    auto t0 = std::chrono::steady_clock::now();
    auto r = app::whisper::download_speech_model(app_, row(body_.size(), std::string(64, '0')), url("/stall.bin"),
                                                 dest_, quick);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, cvt::test::scaled(10s));
    // 28 is curl's exit status for a timeout; the bound on the time alone would also accept a
    // failure of another kind.
    EXPECT_EQ(r.error().rfind("No se pudo descargar el modelo de Whisper: curl: (28) ", 0), 0u) << r.error();
    EXPECT_TRUE(part_files().empty());
}

TEST_F(ModelDownload, UnreachableServer) {
    // The address is still formed from the stopped server, so the connection is refused at once
    // and curl exits with 7. TearDown stops the server a second time.
    svr_.stop();
    auto r = app::whisper::download_speech_model(app_, row(1, std::string(64, '0')), url("/ggml-test.bin"), dest_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("No se pudo descargar el modelo de Whisper: curl: (7) ", 0), 0u) << r.error();
    EXPECT_TRUE(part_files().empty());
}

// Only the sound of a past broadcast through `invoke`, with the real yt-dlp
// and ffprobe against a loopback service whose broadcasts have an audio-only
// variant.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/shared_broadcast.h"
#include "testbed/broadcast_server.h"
#include "config.h"
#include "host_process.h"
#include "json/value.h"
#include "support/proc_inspect.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// Requests name the public site, while env() points the program at the loopback service, so the
// tests count and shape what is really fetched.
std::string page(const std::string& id) { return "https://www.twitch.tv/videos/" + id; }

// The values are pasted in unescaped, so they must not contain quotes or backslashes.
std::string request(const std::string& id, const std::string& url) {
    return R"({"videoId":")" + id + R"(","url":")" + url + R"("})";
}

// The media is made once and shared by the suite, while each test gets a new server and a new data
// folder, so delays, dropped segments and request counts do not carry over.
class VodAudioInvoke : public ::testing::Test {
protected:
    // The process id keeps two runs of the test program at the same time out of each other's
    // media.
    static fs::path media_dir() { return fs::temp_directory_path() / ("cvt-vod-amedia-" + std::to_string(::getpid())); }
    static void TearDownTestSuite() { fs::remove_all(media_dir()); }

    void SetUp() override {
        for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"})
            CVT_REQUIRE(have_program(tool), std::string(tool) + " (not on the PATH)");
        // Being a function static, this runs in the first SetUp only, and later tests reuse both
        // the media and the result. That is why the media is removed after the whole suite and not
        // in TearDown.
        static bool made = shared_broadcast_media(media_dir() / "sound", 30, true);
        ASSERT_TRUE(made) << "FFmpeg could not make the broadcast";
        server_ = std::make_unique<BroadcastServer>(media_dir());
        ASSERT_TRUE(server_->start());
        dir_ = fresh_dir("vod-audio");
    }
    void TearDown() override {
        server_.reset();
        // dir_ is still empty if SetUp stopped before naming it.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path vods() const { return dir_ / "data" / std::string(cvt::app::config::kIdentifier) / "vods"; }
    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", (dir_ / "data").string()}, {"CORVANTA_TWITCH_WEB_URL", server_->url()}};
    }
    ProcessResult invoke(const std::string& args, std::map<std::string, std::string> extra = {}) {
        auto e = env();
        // Entries in extra win over those of env(), so a test can swap the service or the PATH for
        // one call.
        for (auto& [k, v] : extra) e[k] = v;
        return run({CVT_EXE, "invoke", "descargar_audio_vod", args}, e, dir_);
    }
    // The names in the vods folder, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code forms do not throw, so a vods folder that was never created gives an
        // empty list, just as an empty one does. Directory order is unspecified, hence the sort.
        for (fs::directory_iterator it(vods(), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<BroadcastServer> server_;
    fs::path dir_;
};

TEST_F(VodAudioInvoke, FetchesTheAudioVariantOnceWithRisingProgress) {
    // What an earlier editor, killed mid-run, left under its old names.
    fs::create_directories(vods());
    for (const char* old : {"audio-123.tmp.m4a", "audio-123.tmp.m4a.ytdl"}) std::ofstream(vods() / old) << "x";
    auto r = invoke(request("123", page("123")));
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path audio = vods() / "audio-123.m4a";
    EXPECT_EQ(cvt::json::parse(r.out)->as_string(), audio.string());
    // The exact list also shows that the old leftovers were removed, not only that the new file
    // arrived.
    EXPECT_EQ(listing(), std::vector<std::string>{"audio-123.m4a"});

    auto probe = run_process(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", audio.string()});
    ASSERT_EQ(probe.code, 0) << probe.err;
    // One line means one stream, so no video came along. ffprobe prints the fields in its own
    // order, not the one asked for, which puts the codec's name first.
    EXPECT_EQ(probe.out, "aac,audio\n");

    auto events = vod_progress_events(r.err);
    ASSERT_FALSE(events.empty()) << r.err;
    double last = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.video_id, "123");
        EXPECT_EQ(e.stage, "Bajando solo el audio");
        // Equal values in a row are accepted; only a step backwards fails. The figure also stays
        // below 100 in every event, so the end is told by the command's result and not by
        // progress.
        EXPECT_GE(e.percent, last);
        EXPECT_LT(e.percent, 100.0);
        EXPECT_EQ(e.speed, 0u);
        EXPECT_EQ(e.eta, 0u);
        last = e.percent;
    }
    EXPECT_GT(events.back().percent, 0.0);
    EXPECT_GT(events.back().total, 0u);

    // The second time: the same file at once, nothing asked of the service.
    server_->reset_counts();
    // An unchanged write time rules out a new download of the same sound, which the file's name
    // alone would not show.
    const auto before = fs::last_write_time(audio);
    r = invoke(request("123", page("123")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(cvt::json::parse(r.out)->as_string(), audio.string());
    EXPECT_TRUE(vod_progress_events(r.err).empty()) << r.err;
    EXPECT_EQ(server_->playlist_requests(), 0);
    EXPECT_EQ(server_->segment_requests(), 0);
    EXPECT_EQ(fs::last_write_time(audio), before);

    // Without the downloader the file on disk does not help.
    const fs::path empty_bin = dir_ / "bin";
    // With an empty folder as the whole PATH, yt-dlp cannot be found. The finished file is still
    // there, so this fixes the order: the tool is looked for before the file is handed back.
    fs::create_directories(empty_bin);
    r = invoke(request("123", page("123")), {{"PATH", empty_bin.string()}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line(), "Esta instalación no incluye el descargador de VOD.");
}

TEST_F(VodAudioInvoke, RefusedRequestsRunNothing) {
    const std::string bad_id = "Ese identificador de VOD no es válido.";
    const std::string mismatch = "La URL y el identificador del VOD no corresponden al mismo directo.";
    // In turn: an empty id, one that is not all digits, an id other than the page's, an address
    // that reads as a yt-dlp option, and the right id on another host.
    struct Case {
        std::string args, error;
    } cases[] = {
        {request("", page("123")), bad_id},
        {request("12a", page("12a")), bad_id},
        {request("123", page("124")), mismatch},
        {request("123", "--exec=touch " + (dir_ / "ran").string()), mismatch},
        {request("123", server_->url("/videos/123")), mismatch},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        EXPECT_EQ(r.last_err_line(), c.error) << c.args;
    }
    EXPECT_EQ(server_->playlist_requests(), 0);
    // Not even the folder exists, so the refusal comes before anything is prepared on disk.
    EXPECT_FALSE(fs::exists(vods()));
    // This file would appear if the address had reached yt-dlp as its --exec option.
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(VodAudioInvoke, AFailedRunLeavesNoFileAndShowsTheStartOfYtDlpsErrors) {
    server_->set_missing("404");
    auto r = invoke(request("404", page("404")));
    ASSERT_EQ(r.code, 1);
    const std::string prefix = "No se pudo bajar el audio del VOD: ";
    const std::string text = r.last_err_line();
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const std::string detail = text.substr(prefix.size());
    // yt-dlp's message on a missing page runs past 240 characters.
    EXPECT_EQ(detail.size(), 240u) << detail;
    // The message is cut at its end, so its opening word and the part that names the page remain.
    EXPECT_EQ(detail.rfind("ERROR:", 0), 0u) << detail;
    EXPECT_NE(detail.find("404"), std::string::npos) << detail;
    EXPECT_TRUE(listing().empty());
}

TEST_F(VodAudioInvoke, AMissingFragmentIsRefusedAsIncompleteAndNotKept) {
    server_->drop_segment("aud003.ts");
    auto r = invoke(request("123", page("123")));
    ASSERT_EQ(r.code, 1) << r.err;
    const std::string text = r.last_err_line();
    EXPECT_EQ(text.rfind("No se pudo bajar el audio del VOD: falta un trozo del directo", 0), 0u) << text;
    // A file left here under the final name would be returned as finished by the next call, which
    // does not download what it already has.
    EXPECT_TRUE(listing().empty());
    // The stretch comes back: the next call downloads it whole.
    server_->drop_segment("");
    r = invoke(request("123", page("123")));
    ASSERT_EQ(r.code, 0) << r.err;
    auto probe = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                              (vods() / "audio-123.m4a").string()});
    ASSERT_EQ(probe.code, 0) << probe.err;
    // The broadcast is made 30 seconds long; anything from 29 to 31 counts as whole.
    EXPECT_NEAR(std::stod(probe.out), 30.0, 1.0);
}

TEST_F(VodAudioInvoke, AnEditorKilledMidRunLeavesNoDownloaderAndNoAudioFile) {
    // Slow segments keep the download going long enough to be seen and killed.
    server_->set_segment_delay(std::chrono::milliseconds(700));
    const fs::path err_file = dir_ / "err.txt";
    {
        Proc editor({CVT_EXE, "invoke", "descargar_audio_vod", request("123", page("123"))}, env(), err_file);
        ASSERT_GT(editor.pid(), 0);
        pid_t downloader = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (downloader == 0) {
                auto named = children_named(editor.pid(), "yt-dlp");
                if (!named.empty()) downloader = named.front();
            }
            // Both signs are needed: the process id, to watch yt-dlp after the kill, and the
            // progress text, which tells that the download is under way and can have left
            // something on disk.
            if (downloader != 0 && slurp(err_file).find("Bajando solo el audio") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(downloader, 0);
        ASSERT_NE(slurp(err_file).find("Bajando solo el audio"), std::string::npos) << slurp(err_file);
        // The editor's own group only: yt-dlp runs in a group of its own.
        editor.stop(SIGKILL);
        // The signal does not reach yt-dlp, so it has to end because the editor is gone.
        EXPECT_TRUE(ends_soon(downloader, std::chrono::seconds(5)));
    }
    // Something was written, but not under the name later calls take.
    const auto left = listing();
    EXPECT_FALSE(left.empty());
    // Under its final name a partial file would pass for the finished sound.
    EXPECT_EQ(std::count(left.begin(), left.end(), "audio-123.m4a"), 0);

    // The next start of the editor, whatever it is asked, sweeps it away.
    auto r = run({CVT_EXE, "invoke", "cancel_twitch_vod_download"}, env(), dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(listing().empty()) << ::testing::PrintToString(listing());

    // The next call does not take the cut-off file for the sound.
    server_->set_segment_delay(std::chrono::milliseconds(0));
    r = invoke(request("123", page("123")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"audio-123.m4a"});
    auto probe = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                              (vods() / "audio-123.m4a").string()});
    ASSERT_EQ(probe.code, 0) << probe.err;
    EXPECT_NEAR(std::stod(probe.out), 30.0, 1.0);
}

TEST_F(VodAudioInvoke, AnAudioFileCutShortIsRefusedAndNotKept) {
    // A page that is the sound itself, announced 5,000 bytes shorter than it
    // is: yt-dlp keeps what was announced and ends with success.
    const fs::path sound = dir_ / "sound.m4a";
    // With faststart the index is at the front, so the file still opens and states its full ten
    // seconds after losing its end. Whether it opens is thus no proof that it is whole.
    auto made = run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=10", "-c:a", "aac", "-movflags",
                             "+faststart", sound.string()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string bytes = slurp(sound);
    // Declared after bytes, which its handler uses by reference, so the server is destroyed first.
    LoopbackHttp short_server;
    short_server.Get(R"(/videos/\d+)", [&bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(bytes.size() - 5000, "audio/mp4",
                                 [&bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Everything goes out in the first call, past the announced
                                     // length; a later call fails instead of repeating it.
                                     return offset == 0 && sink.write(bytes.data(), bytes.size());
                                 });
    });
    ASSERT_TRUE(short_server.start());
    auto r = invoke(request("555", page("555")), {{"CORVANTA_TWITCH_WEB_URL", short_server.url()}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line(),
              "No se pudo bajar el audio del VOD: llegó a medias y le falta su final, así que no se ha guardado. "
              "Prueba de nuevo.")
        << r.err;
    EXPECT_TRUE(listing().empty()) << ::testing::PrintToString(listing());
}

}  // namespace

// A 5-minute 1080p30 broadcast from a loopback service: the download command
// (reading yt-dlp's output, the progress events, the free-space questions,
// then the checks and the metadata) against the same yt-dlp command run
// directly with its output thrown away. Each iteration starts from an empty
// folder and an empty catalogue.
//   ./vod_download_bench --benchmark_repetitions=3
// Compare the medians of BM_YtDlpDirect and BM_DownloadCommand.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_meter.h"
#include "app.h"
#include "broadcast_server.h"
#include "config.h"
#include "dispatcher.h"
#include "json/value.h"
#include "media/tools.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "vod/download.h"
#include "vod/download_steps.h"

using namespace cvt;
namespace fs = std::filesystem;

using bench::cpu_seconds;

namespace {

fs::path root() {
    static const fs::path d = fs::temp_directory_path() / ("cvt-bench-vod-" + std::to_string(::getpid()));
    return d;
}

// The broadcast, made once: 300 s of 1920×1080 at 30 fps with sound, in
// two-second segments.
test::BroadcastServer& server() {
    static test::BroadcastServer* s = [] {
        const fs::path media = root() / "media" / "sound";
        fs::create_directories(media);
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30:duration=300", "-f", "lavfi", "-i", "sine=duration=300",
            "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "6M", "-g", "60", "-c:a", "aac", "-f", "hls",
            "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_segment_filename", (media / "seg%03d.ts").string(),
            (media / "index.m3u8").string()};
        if (test::run_process(args).code != 0) return static_cast<test::BroadcastServer*>(nullptr);
        auto* srv = new test::BroadcastServer(root() / "media");
        if (!srv->start()) return static_cast<test::BroadcastServer*>(nullptr);
        return srv;
    }();
    if (!s) std::abort();
    return *s;
}

fs::path fresh(const std::string& name) {
    const fs::path d = root() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void BM_YtDlpDirect(benchmark::State& st) {
    auto& srv = server();
    vod::YtDlpRun run;
    run.ffmpeg_folder = app::vod::ffmpeg_folder_of("ffmpeg");
    run.connections = 8;
    run.format = *vod::quality_format("1080");
    run.url = srv.url("/videos/123");
    const double kids0 = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : st) {
        st.PauseTiming();
        const fs::path dest = fresh("direct");
        run.output_template = (dest / "twitch-vod-123.%(ext)s").string();
        st.ResumeTiming();
        auto c = platform::Child::spawn("yt-dlp", vod::yt_dlp_arguments(run),
                                        {.pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false, .cwd = {}});
        if (!c) {
            st.SkipWithError("yt-dlp did not start");
            break;
        }
        auto status = c->wait();
        if (!status || !status->success()) st.SkipWithError("yt-dlp failed");
    }
    st.counters["children_cpu_s"] = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / static_cast<double>(st.iterations());
}

void BM_DownloadCommand(benchmark::State& st) {
    auto& srv = server();
    const fs::path data = root() / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("CORVANTA_TWITCH_WEB_URL", srv.url().c_str(), 1);
    ::setenv("CORVANTA_TWITCH_HELIX_URL", srv.url("/helix/").c_str(), 1);
    const fs::path profile = data / std::string(app::config::kIdentifier);
    fs::create_directories(profile);
    std::ofstream(profile / "twitch.json") << test::ana_session_text();
    std::size_t events = 0;
    app::App application(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                         [&](std::string_view, const std::string&) { ++events; });
    app::vod::VodRequest req;
    req.stream.id = "123";
    req.stream.broadcaster_id = "42";
    req.stream.url = "https://www.twitch.tv/videos/123";
    req.stream.duration_ms = 300000;
    req.quality = "1080";
    req.mode = "fast";
    const double self0 = cpu_seconds(RUSAGE_SELF);
    for (auto _ : st) {
        st.PauseTiming();
        req.destination = fresh("command").string();
        fs::remove_all(profile / "vods");
        st.ResumeTiming();
        auto r = app::vod::fetch_twitch_vod(application, application.vod_download_state(), req);
        if (!r) {
            st.SkipWithError(r.error().c_str());
            break;
        }
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["events"] = static_cast<double>(events) / n;
    st.counters["self_cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - self0) * 1000.0 / n;
}

}  // namespace

BENCHMARK(BM_YtDlpDirect)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadCommand)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(root());
    return 0;
}

// A 5-minute 1080p30 broadcast from a loopback service: the download command
// (reading yt-dlp's output, the progress events, the free-space questions,
// then the checks and the metadata) against the same yt-dlp command run
// directly with its output thrown away. Each iteration starts from an empty
// folder and an empty catalogue.
//   ./vod_download_bench --benchmark_repetitions=3
// Compare the medians of BM_YtDlpDirect and BM_DownloadCommand; on a busy
// machine, read the ratio of BM_Paired (--benchmark_filter=Paired) instead.
// BM_StretchPaired: a stretch (1:00 to 3:00, fetched 0:40 to 3:20) through
// the command, which fetches its segments itself, against yt-dlp cutting
// the same span with "--download-sections" (FFmpeg reading the playlist).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_meter.h"
#include "paired.h"
#include "app.h"
#include "testbed/broadcast_server.h"
#include "config.h"
#include "dispatcher.h"
#include "json/value.h"
#include "media/probe.h"
#include "media/tools.h"
#include "mp4/container.h"
#include "platform/job.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "vod/download.h"
#include "vod/checks.h"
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
        std::vector<std::string> args = {"ffmpeg",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc2=size=1920x1080:rate=30:duration=300",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=duration=300",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-b:v",
                                         "6M",
                                         "-g",
                                         "60",
                                         "-c:a",
                                         "aac",
                                         "-f",
                                         "hls",
                                         "-hls_time",
                                         "2",
                                         "-hls_playlist_type",
                                         "vod",
                                         "-hls_segment_filename",
                                         (media / "seg%03d.ts").string(),
                                         (media / "index.m3u8").string()};
        if (test::run_process(args).code != 0) return static_cast<test::BroadcastServer*>(nullptr);
        auto* srv = new test::BroadcastServer(root() / "media");
        if (!srv->start()) return static_cast<test::BroadcastServer*>(nullptr);
        return srv;
    }();
    if (!s) std::abort();
    return *s;
}

// An empty folder, and nothing of earlier runs left to write back: 200 MB a
// run would otherwise go to disk during whichever run comes next.
fs::path fresh(const std::string& name) {
    const fs::path d = root() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    ::sync();
    return d;
}

// The download's yt-dlp run of the loopback broadcast at 1080p with eight
// connections, writing under `stem` in dest.
vod::YtDlpRun bench_run(const fs::path& dest, const std::string& stem) {
    vod::YtDlpRun run;
    run.ffmpeg_folder = app::vod::ffmpeg_folder_of("ffmpeg");
    run.connections = 8;
    run.format = *vod::quality_format("1080");
    run.url = server().url("/videos/123");
    run.output_template = (dest / (stem + ".%(ext)s")).string();
    return run;
}

// yt-dlp with these arguments, its output thrown away.
std::optional<std::string> run_yt_dlp(std::vector<std::string> args) {
    auto c = platform::Job::start({.program = "yt-dlp",
                                   .args = std::move(args),
                                   .bound = platform::UntilCancel{},
                                   .out = platform::JobOutput::null(),
                                   .err = platform::JobOutput::null()});
    if (!c) return std::string("yt-dlp did not start");
    auto status = c->wait();
    if (!status || !status->status.success()) return std::string("yt-dlp failed");
    return std::nullopt;
}

// yt-dlp alone, with the command line the download uses.
std::optional<std::string> direct_once(const fs::path& dest) {
    return run_yt_dlp(vod::yt_dlp_arguments(bench_run(dest, "twitch-vod-123")));
}

// The stretch of the paired stretch benchmark, and its span with margins.
constexpr std::uint64_t kStretchFromMs = 60000, kStretchToMs = 180000;
constexpr std::uint64_t kFetchedFromMs = 40000, kFetchedToMs = 200000;

// yt-dlp cutting the stretch with FFmpeg reading the playlist, as the
// editor once had it do, followed by the checks the editor ran on its file
// (flushed to disk while FFprobe reads it, its boxes walked), so that both
// sides do the same work besides the fetching.
std::optional<std::string> sections_once(const fs::path& dest) {
    auto args = vod::yt_dlp_arguments(bench_run(dest, "twitch-vod-123-40000-160000"));
    args.insert(args.end() - 2,
                {"--download-sections",
                 "*" + vod::format_section_time(kFetchedFromMs) + "-" + vod::format_section_time(kFetchedToMs),
                 "--downloader-args", "ffmpeg_i:-loglevel level+info -nostats -http_multiple 0"});
    if (auto failed = run_yt_dlp(std::move(args))) return failed;
    const fs::path file = dest / "twitch-vod-123-40000-160000.mp4";
    std::thread flush([&file] { platform::flush_file_to_disk(file); });
    auto probed = app::media::probe_media(file.string());
    flush.join();
    if (!probed || !*probed || !mp4::is_whole(file)) return std::string("the stretch did not pass its checks");
    return std::nullopt;
}

// The editor's side: a connected account, the loopback service, and the
// request the streams panel sends for a whole broadcast.
struct Editor {
    std::vector<std::unique_ptr<EnvGuard>> env = test::signed_in_as_ana(server(), root());
    fs::path profile = root() / "data" / std::string(app::config::kIdentifier);
    std::size_t events = 0;
    app::App application{std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                         [this](std::string_view, const std::string&) { ++events; }};
    app::vod::VodRequest req;

    Editor() {
        req.stream.id = "123";
        req.stream.broadcaster_id = "42";
        req.stream.url = "https://www.twitch.tv/videos/123";
        req.stream.duration_ms = 300000;
        req.quality = "1080";
        req.mode = "fast";
    }

    // An empty catalogue, so nothing is reused.
    std::optional<std::string> download(const fs::path& dest) {
        fs::remove_all(profile / "vods");
        req.destination = dest.string();
        auto r = app::vod::fetch_twitch_vod(application, application.vod_download_state(), req);
        if (!r) return r.error().text;
        return std::nullopt;
    }
};

void BM_StretchPaired(benchmark::State& st) {
    server();
    Editor editor;
    editor.req.from_ms = kStretchFromMs;
    editor.req.to_ms = kStretchToMs;
    if (auto e = editor.download(fresh("command"))) return st.SkipWithError(e->c_str());
    if (auto e = sections_once(fresh("direct"))) return st.SkipWithError(e->c_str());
    fs::path dest;
    bench::run_paired(st,
                      bench::Side{"command_s", [&] { dest = fresh("command"); }, [&] { return editor.download(dest); }},
                      bench::Side{"sections_s", [&] { dest = fresh("direct"); }, [&] { return sections_once(dest); }});
}

void BM_YtDlpDirect(benchmark::State& st) {
    server();
    const double kids0 = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : st) {
        st.PauseTiming();
        const fs::path dest = fresh("direct");
        st.ResumeTiming();
        if (auto e = direct_once(dest)) {
            st.SkipWithError(e->c_str());
            break;
        }
    }
    st.counters["children_cpu_s"] = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / static_cast<double>(st.iterations());
}

void BM_DownloadCommand(benchmark::State& st) {
    server();
    Editor editor;
    const double self0 = cpu_seconds(RUSAGE_SELF);
    for (auto _ : st) {
        st.PauseTiming();
        const fs::path dest = fresh("command");
        st.ResumeTiming();
        if (auto e = editor.download(dest)) {
            st.SkipWithError(e->c_str());
            break;
        }
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["events"] = static_cast<double>(editor.events) / n;
    st.counters["self_cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - self0) * 1000.0 / n;
}

// Both in one iteration, in turns; the first round only warms up (yt-dlp's
// option check, the page cache).
void BM_Paired(benchmark::State& st) {
    server();
    Editor editor;
    if (auto e = editor.download(fresh("command"))) return st.SkipWithError(e->c_str());
    if (auto e = direct_once(fresh("direct"))) return st.SkipWithError(e->c_str());
    fs::path dest;
    bench::run_paired(st,
                      bench::Side{"command_s", [&] { dest = fresh("command"); }, [&] { return editor.download(dest); }},
                      bench::Side{"direct_s", [&] { dest = fresh("direct"); }, [&] { return direct_once(dest); }});
}

}  // namespace

BENCHMARK(BM_YtDlpDirect)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadCommand)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Paired)->Unit(benchmark::kSecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_StretchPaired)->Unit(benchmark::kSecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(root());
    return 0;
}

// What a batch costs over doing its work by hand: five 20 s moments of a
// 1080p30 recording already in the library, a template without cameras and
// no captions. BM_Batch runs the whole batch (checks, folders, summary
// file, events, the cut and the export of each clip); BM_ByHand runs the
// same FFmpeg cuts and exports one after the other, nothing else.
//   ./batch_run_bench --benchmark_repetitions=3
// Compare the medians of BM_Batch and BM_ByHand; on a busy machine, read the
// ratio of BM_Paired (--benchmark_filter=Paired) instead.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_meter.h"
#include "paired.h"
#include "batch/clip_project.h"
#include "batch/ffmpeg_lines.h"
#include "batch/run.h"
#include "ffmpeg/project_graph.h"
#include "media/tools.h"
#include "output/plan.h"
#include "platform/job.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "project/templates.h"
#include "vod/library.h"

using namespace cvt;
namespace fs = std::filesystem;

using bench::cpu_seconds;
using bench::CpuMeter;

namespace {

// The recording has to outlast the last moment. request() starts the first at 1,000 ms and lays
// them end to end, so the fifth ends at 1,000 + 5 × 20,000 = 101,000 ms, inside the 110,000 ms
// made here. Check that sum again when changing any of the three.
constexpr std::uint64_t kMomentMs = 20'000;
constexpr int kMoments = 5;
constexpr std::uint64_t kBroadcastMs = 110'000;

// Built from the process id, so every call in one run gives the same folder and two runs at once
// do not share one.
fs::path work() { return fs::temp_directory_path() / ("cvt-batch-bench-" + std::to_string(::getpid())); }
fs::path recording() { return work() / "directo.mp4"; }

// True only when the program started, was waited for and exited with success. Both outputs go to
// null, so there is no pipe for FFmpeg to fill and block on; the price is that its error text is
// lost.
bool run(const std::string& program, const std::vector<std::string>& args) {
    auto c = platform::Job::start({.program = program,
                                   .args = args,
                                   .bound = platform::UntilCancel{},
                                   .out = platform::JobOutput::null(),
                                   .err = platform::JobOutput::null()});
    if (!c) return false;
    auto st = c->wait();
    return st && st->status.success();
}

// The recording and its library entry, made once.
bool prepare(app::App& application) {
    // The lambda runs on the first call alone and its result is kept for the whole process: a
    // failed preparation is not tried again, and the App of a later caller plays no part in the
    // library entry.
    static const bool ready = [&] {
        // Process ids are reused, so a folder left by an earlier run could carry this very name.
        fs::remove_all(work());
        fs::create_directories(work());
        ::setenv("XDG_DATA_HOME", (work() / "data").c_str(), 1);
        const std::string seconds = std::to_string(kBroadcastMs / 1000);
        // At 30 frames a second, "-g 30" puts keyframes at most one second apart. The picture and
        // the sound get the same length, 110 s.
        if (!run("ffmpeg", {"-nostdin",
                            "-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=1920x1080:rate=30:duration=" + seconds,
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-g",
                            "30",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            recording().string()}))
            return false;
        // request() repeats this id, address, quality and duration. Keep the two in step, as the
        // benchmark counts on the recording being in the library already.
        vod::VodMetadata m;
        m.provider = "twitch";
        m.video_id = "123";
        m.url = "https://www.twitch.tv/videos/123";
        m.quality = "1080";
        m.media_path = recording().string();
        m.duration_ms = kBroadcastMs;
        return app::vod::store_vod_metadata(application, recording(), m).has_value();
    }();
    return ready;
}

// The one description of the work for both sides: the batch takes it whole, while by_hand() reads
// its moments, template and video quality, so a change here reaches both.
batch::BatchRequest request() {
    batch::BatchRequest r;
    r.stream.id = "123";
    r.stream.url = "https://www.twitch.tv/videos/123";
    r.stream.duration_ms = kBroadcastMs;
    // For i = 0 this gives 1,000 to 21,000 ms, and for i = 4, 81,000 to 101,000 ms: neighbours
    // touch without overlapping.
    for (int i = 0; i < kMoments; ++i)
        r.moments.push_back({"Momento " + std::to_string(i + 1), 1000 + i * kMomentMs, 1000 + (i + 1) * kMomentMs});
    r.destination = (work() / "lotes").string();
    r.template_id = "gameplay-solo";
    r.quality = "1080";
    r.download_mode = "compatible";
    r.language = "es";
    r.video_quality = 23;
    return r;
}

// The dialogs have no scripted answers and the event sink drops what it gets, so no window's
// handling of events enters the timings.
app::App make_app() {
    return app::App(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                    [](std::string_view, const std::string&) {});
}

// The recording, the request and the destination folder are ready before the loop, and the meter
// is created after them, so making the recording is not charged to the batch.
void BM_Batch(benchmark::State& st) {
    auto application = make_app();
    if (!prepare(application)) return st.SkipWithError("could not make the recording");
    const auto req = request();
    fs::create_directories(req.destination);
    const CpuMeter meter;
    for (auto _ : st) {
        auto r = app::batch::run_montage_batch(application, req);
        if (!r) return st.SkipWithError(r.error().c_str());
        // A batch can return a result while one of its clips has failed. Without this check a run
        // that skipped an export would pass for a fast one.
        for (const auto& c : r->clips)
            if (c.status != "ready") return st.SkipWithError(c.error.value_or("clip not ready").c_str());
        // Clearing the finished batch's folder is kept off the benchmark's clock.
        st.PauseTiming();
        fs::remove_all(r->directory);
        st.ResumeTiming();
    }
    meter.report(st);
}

// The five cuts and exports, as the batch runs them, with nothing around them.
std::optional<std::string> by_hand(const fs::path& dir, ffmpeg::EncoderKind encoder) {
    // Returns the text of the first failure, or nothing once all five clips are exported. The
    // encoder comes from the caller so that probing for it is not repeated, or timed, with each
    // round.
    const auto req = request();
    const project::Template* layout = project::template_by_id(req.template_id);
    // Starts from an empty folder, so files of an earlier round cannot stand in for this one's.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < kMoments; ++i) {
        const auto& m = req.moments[static_cast<std::size_t>(i)];
        // The trim writes this file and the export then reads it: moment 0 goes through
        // 0-origen.mp4 to 0-clip.mp4.
        const fs::path source = dir / (std::to_string(i) + "-origen.mp4");
        const fs::path clip = dir / (std::to_string(i) + "-clip.mp4");
        if (!run("ffmpeg", batch::batch_trim_args(recording().string(), m.start_ms, m.end_ms, source.string())))
            return "trim failed";
        // Filled in by hand from what prepare() generated, with no probing of the trimmed file.
        // Size, frame rate and length must follow any change to the recording or to kMomentMs.
        ffmpeg::MediaInfo info;
        info.width = 1920;
        info.height = 1080;
        info.fps = 30;
        info.duration_ms = kMomentMs;
        info.audio_tracks = {{0, "Pista 1"}};
        auto tracks = project::tracks_from_template(*layout, 1920, 1080, kMomentMs, {});
        project::Project p;
        p.tracks = std::move(*tracks);
        const batch::ClipLook look{req.video_quality, false, false, std::nullopt, std::nullopt};
        const auto export_request = batch::clip_export_request(source.string(), info, p.to_dto(), kMomentMs, {}, look);
        auto plan = output::compose_output(export_request, clip.string(), encoder);
        if (!plan) return plan.error();
        auto args = ffmpeg::build_project_graph(*plan);
        if (!args) return std::string("graph failed");
        if (!run("ffmpeg", *args)) return std::string("export failed");
    }
    return std::nullopt;
}

// The work of one BM_Batch iteration in the form by_hand() has, an error text or nothing, so that
// BM_Paired can run either. The result folder is removed inside the function here, with no pause
// of the clock around it.
std::optional<std::string> whole_batch(app::App& application) {
    const auto req = request();
    fs::create_directories(req.destination);
    auto r = app::batch::run_montage_batch(application, req);
    if (!r) return r.error();
    for (const auto& c : r->clips)
        if (c.status != "ready") return c.error.value_or("clip not ready");
    fs::remove_all(r->directory);
    return std::nullopt;
}

void BM_ByHand(benchmark::State& st) {
    auto application = make_app();
    if (!prepare(application)) return st.SkipWithError("could not make the recording");
    // Probed once, ahead of both the meter and the loop.
    const auto encoder = app::media::probe_encoder("ffmpeg");
    const CpuMeter meter;
    for (auto _ : st)
        if (auto e = by_hand(work() / "a-mano", encoder)) return st.SkipWithError(e->c_str());
    meter.report(st);
}

// Both in one iteration, in turns.
void BM_Paired(benchmark::State& st) {
    auto application = make_app();
    if (!prepare(application)) return st.SkipWithError("could not make the recording");
    const auto encoder = app::media::probe_encoder("ffmpeg");
    // Both callbacks capture by reference, so application and encoder have to live until
    // run_paired returns, as they do here.
    bench::run_paired(st, bench::Side{"batch_s", [] {}, [&] { return whole_batch(application); }},
                      bench::Side{"by_hand_s", [] {}, [&] { return by_hand(work() / "a-mano", encoder); }});
}

}  // namespace

// The encoding happens in child processes, which this process's CPU time does not include, hence
// real time. One iteration is already five cuts and five exports; more samples come from
// --benchmark_repetitions.
BENCHMARK(BM_ByHand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();

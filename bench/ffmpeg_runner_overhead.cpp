// What the FFmpeg runner costs over running the same FFmpeg command with its
// output thrown away: a 10 s 1080p encode, whole process each time.
//   ./ffmpeg_runner_overhead --benchmark_repetitions=5
// Compare the medians of BM_Direct and BM_Runner.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpu_meter.h"
#include "media/ffmpeg_runner.h"
#include "platform/job.h"
#include "platform/dialogs.h"
#include "platform/process.h"

using namespace cvt;

using bench::cpu_seconds;
using bench::CpuMeter;

namespace {

// The process id keeps concurrent runs apart, while repeated calls within one process name the
// same file. The encodes and the removals after the loops therefore agree on it.
std::string out_path() {
    return (std::filesystem::temp_directory_path() / ("cvt-bench-" + std::to_string(::getpid()) + ".mp4")).string();
}

std::vector<std::string> encode_args() {
    auto enc = ffmpeg::encoder_args(ffmpeg::EncoderKind::Libx264, 23);
    // The export's arguments, with a faster preset so that the run is not all
    // x264 and the runner's share shows.
    for (std::size_t i = 0; i + 1 < enc.size(); ++i)
        if (enc[i] == "-preset") enc[i + 1] = "veryfast";
    // Both inputs are generated and last 10 s, so reading a source file plays no part in the
    // timing. Repeated runs write to the same path, which is why -y is needed: without it FFmpeg
    // would not overwrite the earlier file unasked.
    std::vector<std::string> a{"-hide_banner",
                               "-y",
                               "-threads",
                               "3",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc2=s=1920x1080:r=30:d=10",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=d=10",
                               "-filter_complex",
                               "[0:v]format=yuv420p[outv];[1:a]anull[ca]",
                               "-map",
                               "[outv]",
                               "-map",
                               "[ca]"};
    a.insert(a.end(), enc.begin(), enc.end());
    // The output path must stay last, as FFmpeg applies output options to the file named after
    // them.
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-progress", "pipe:1", "-nostats", out_path()});
    return a;
}

void BM_Direct(benchmark::State& st) {
    const auto args = encode_args();
    // Made after the arguments are built, so that their setup is not charged to the iterations.
    const CpuMeter meter;
    for (auto _ : st) {
        auto c = platform::Job::start({.program = "ffmpeg",
                                       .args = args,
                                       .bound = platform::UntilCancel{},
                                       .out = platform::JobOutput::null(),
                                       .err = platform::JobOutput::null()});
        if (!c || !c->wait()) st.SkipWithError("ffmpeg failed");
    }
    // This has to come after the waits, because RUSAGE_CHILDREN takes in a child's CPU time only
    // once the child has been reaped.
    meter.report(st);
    std::filesystem::remove(out_path());
}

void BM_Runner(benchmark::State& st) {
    const auto args = encode_args();
    std::size_t events = 0;
    // The callback holds `events` by reference, so the counter is declared first and outlives the
    // application.
    app::App application(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                         [&](std::string_view, const std::string&) { ++events; });
    app::ExportState state;
    (void)app::media::ffmpeg_major_version("ffmpeg");  // asked once per process, not per export
    const CpuMeter meter;
    for (auto _ : st) {
        // The 10'000 and the encoder kind repeat what encode_args asks for, ten seconds in
        // milliseconds and libx264, so change them together.
        auto r = app::media::run_ffmpeg_with_progress(application, state, "ffmpeg", args, 10'000,
                                                      ffmpeg::EncoderKind::Libx264);
        if (!r) st.SkipWithError(r.error().c_str());
    }
    meter.report(st);
    st.counters["events"] = static_cast<double>(events) / static_cast<double>(st.iterations());
    std::filesystem::remove(out_path());
}

}  // namespace

// The encoding happens in a child process, which this thread's CPU time would miss, so real time
// is the measure. One iteration is one whole encode.
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Runner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();

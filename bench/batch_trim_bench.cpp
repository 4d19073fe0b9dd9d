// What a batch's trim costs over running the same FFmpeg command directly:
// a 60 s window of a generated 1080p30 recording, cut with the trim's own
// arguments, whole process each time. The batch's run adds the 100 ms poll
// of the state, the progress reader and the error reader.
//   ./batch_trim_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// Compare the medians of BM_Direct and BM_RunBatchTrim. On a shared machine
// the load drifts more between those runs than the batch's run can add;
// BM_Paired runs the two back to back, the order changing each time, and
// reports the median of the pairs' ratios (batch / direct).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cpu_meter.h"
#include "app.h"
#include "batch/batch.h"
#include "batch/ffmpeg_lines.h"
#include "media/tools.h"
#include "platform/job.h"
#include "platform/dialogs.h"
#include "platform/process.h"

using namespace cvt;
namespace fs = std::filesystem;

using bench::cpu_seconds;
using bench::CpuMeter;

namespace {

// Created on the first call and then remembered. main() removes it at the end.
fs::path work_dir() {
    static const fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("cvt-batch-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

// 80 s of 1080p at 30 frames a second with sound, made once.
const std::string& recording() {
    // An empty string stands for failure and is kept like a success, so FFmpeg is tried once per
    // process and each benchmark tests for empty before it starts.
    static const std::string path = [] {
        const std::string p = (work_dir() / "directo.mp4").string();
        auto r = platform::run_captured("ffmpeg", {"-hide_banner",
                                                   "-nostdin",
                                                   "-v",
                                                   "error",
                                                   "-y",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "testsrc2=s=1920x1080:r=30:d=80",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=80",
                                                   "-c:v",
                                                   "libx264",
                                                   "-preset",
                                                   "ultrafast",
                                                   "-b:v",
                                                   "2M",
                                                   "-c:a",
                                                   "aac",
                                                   "-shortest",
                                                   p});
        if (!r || !r->status.success()) return std::string();
        return p;
    }();
    return path;
}

// One path for both ways of running the trim, so their arguments name the same output. Runs
// therefore cannot overlap, and each removes the previous file first.
std::string out_path() { return (work_dir() / "origen.partial.mp4").string(); }

// The window runs from 20,000 to 80,000 ms, which is 60 s and ends exactly where the 80 s
// recording does. Moving the end further would ask for more than was generated.
std::vector<std::string> trim_args() { return cvt::batch::batch_trim_args(recording(), 20000, 80000, out_path()); }

// The very command the batch gives FFmpeg, its outputs thrown away.
bool run_direct(const std::vector<std::string>& args) {
    // With both outputs sent to null there is nothing to read while FFmpeg works, which leaves the
    // bare cost of the process as the baseline.
    auto c = platform::Job::start({.program = "ffmpeg",
                                   .args = args,
                                   .bound = platform::UntilCancel{},
                                   .out = platform::JobOutput::null(),
                                   .err = platform::JobOutput::null()});
    if (!c) return false;
    auto s = c->wait();
    return s && s->status.success();
}

void BM_Direct(benchmark::State& st) {
    if (recording().empty()) return st.SkipWithError("could not make the recording");
    // The arguments go through inputs_as_local_files here, while BM_RunBatchTrim hands the plain
    // ones to run_batch_trim. Done once before the loop, the conversion is not timed.
    const auto args = app::media::inputs_as_local_files(trim_args());
    const CpuMeter meter;
    for (auto _ : st) {
        // Deleting the last output is left out of the time, and every run then begins without a
        // file at that path.
        st.PauseTiming();
        fs::remove(out_path());
        st.ResumeTiming();
        if (!run_direct(args)) return st.SkipWithError("ffmpeg failed");
    }
    meter.report(st);
}

void BM_RunBatchTrim(benchmark::State& st) {
    if (recording().empty()) return st.SkipWithError("could not make the recording");
    const auto args = trim_args();
    // Declared before application, whose event sink holds a reference to it, so the counter
    // outlives the sink.
    std::size_t events = 0;
    app::App application(std::make_unique<platform::ScriptedDialogs>(),
                         [&](std::string_view, const std::string&) { ++events; });
    app::MontageState& state = application.montage_state();
    // No whole batch is started here, so the flag is set by hand before the state is handed to
    // run_batch_trim.
    state.running = true;
    app::batch::ProgressContext ctx{&application, "Momento", 0, 1};
    const CpuMeter meter;
    for (auto _ : st) {
        st.PauseTiming();
        fs::remove(out_path());
        st.ResumeTiming();
        // 60000 is the length of the window in trim_args(), 80,000 − 20,000 ms. Change them
        // together.
        auto r = app::batch::run_batch_trim(state, "ffmpeg", args, 60000, ctx);
        if (!r) return st.SkipWithError(r.error().c_str());
    }
    meter.report(st);
    st.counters["events"] = static_cast<double>(events) / static_cast<double>(st.iterations());
}

// Times one run, with the old output removed before the clock starts. A failure is reported
// through ok, not through the returned time.
double seconds_of(const std::function<bool()>& run, bool& ok) {
    fs::remove(out_path());
    const auto t0 = std::chrono::steady_clock::now();
    // run() stands first so that it is called even when ok is already false; the other order would
    // skip it and time nothing. Once false, ok stays false, so one test after a pair covers both
    // runs.
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Paired(benchmark::State& st) {
    if (recording().empty()) return st.SkipWithError("could not make the recording");
    const auto direct_args = app::media::inputs_as_local_files(trim_args());
    const auto args = trim_args();
    app::App application(std::make_unique<platform::ScriptedDialogs>(), [](std::string_view, const std::string&) {});
    app::MontageState& state = application.montage_state();
    state.running = true;
    app::batch::ProgressContext ctx{&application, "Momento", 0, 1};
    auto direct = [&] { return run_direct(direct_args); };
    auto batch = [&] { return static_cast<bool>(app::batch::run_batch_trim(state, "ffmpeg", args, 60000, ctx)); };
    std::vector<double> ratios;
    double direct_total = 0, batch_total = 0;
    bool ok = true;
    for (auto _ : st) {
        double d = 0, b = 0;
        // ratios grows by one per pair, so its size gives the turn: with five pairs, direct goes
        // first in the first, third and fifth, and the batch in the other two. A steady drift in
        // load then does not always fall on the same side.
        if (ratios.size() % 2 == 0) {
            d = seconds_of(direct, ok);
            b = seconds_of(batch, ok);
        } else {
            b = seconds_of(batch, ok);
            d = seconds_of(direct, ok);
        }
        if (!ok) return st.SkipWithError("a trim failed");
        // Above 1 the batch was slower: 10 s direct against 10.2 s through the batch gives 1.02.
        ratios.push_back(b / d);
        direct_total += d;
        batch_total += b;
    }
    std::sort(ratios.begin(), ratios.end());
    // With five pairs, index 5 / 2 = 2 is the third of the sorted ratios. For an even number of
    // pairs this takes the upper of the two middle ones.
    st.counters["median_ratio"] = ratios[ratios.size() / 2];
    // Unlike the median, this weighs pairs by how long they took, so one slow pair can move it.
    st.counters["total_ratio"] = batch_total / direct_total;
    st.counters["direct_s"] = direct_total / static_cast<double>(ratios.size());
    st.counters["batch_s"] = batch_total / static_cast<double>(ratios.size());
}

}  // namespace

// Five iterations are five pairs, enough for a median within one repetition. The time shown for
// this benchmark spans both runs of a pair; the comparison is in its counters.
BENCHMARK(BM_Paired)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Direct)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RunBatchTrim)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Written out in place of BENCHMARK_MAIN() so that the work folder, with its generated recording,
// can be removed after the last benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, remove_all does not throw when a file cannot be deleted, so the failure
    // does not spoil a finished run; the exit status stays 0.
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}

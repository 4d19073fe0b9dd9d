// One hour of audio (48 kHz stereo, a noise bed with a loud burst every few
// minutes), as PCM in WAV and as AAC in MP4: the whole envelope (FFmpeg decimating to 2000 Hz
// mono, the pipe, the scan and the scaling) against FFmpeg alone decoding the
// same file to null, and against FFmpeg doing our decimation to null (the gap
// to that one is our own share, with BM_scan_only as its CPU part).
//
//   build/bench/waveform_peaks_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)
//
// The rss counters give this process's peak memory before and after the
// envelope runs; they mean something when the envelope runs alone:
//   build/bench/waveform_peaks_bench --benchmark_filter=BM_waveform_peaks
// (the decimated hour itself weighs 14.4 MB; the streamed scan adds about 3).
// The files (about 700 MB and 70 MB) are made once under $TMPDIR and reused.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <random>
#include <vector>

#include "platform/process.h"
#include "waveform/peaks.h"
#include "waveform/peaks_body.h"

namespace fs = std::filesystem;

namespace {

std::string make_hour(const std::string& name, const std::vector<std::string>& codec) {
    const fs::path p = fs::temp_directory_path() / name;
    if (!fs::exists(p)) {
        const fs::path tmp = fs::temp_directory_path() / ("part-" + name);
        std::vector<std::string> args{"-v",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "anoisesrc=c=pink:a=0.02:r=48000:d=3600",
                                      "-af",
                                      "volume='if(lt(mod(t,300),4),20,1)':eval=frame,aformat=channel_layouts=stereo"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(tmp.string());
        auto r = cvt::platform::run_captured("ffmpeg", args);
        if (!r || !r->status.success()) throw std::runtime_error("no se pudo generar el audio");
        fs::rename(tmp, p);
    }
    return p.string();
}

// kind 0: 48 kHz stereo PCM in WAV; kind 1: the same hour as AAC in MP4, the
// sound a recorded stream or a downloaded clip actually carries.
const std::string& one_hour(int kind = 0) {
    static const std::string paths[2] = {make_hour("cvt-bench-una-hora.wav", {"-c:a", "pcm_s16le"}),
                                         make_hour("cvt-bench-una-hora.m4a", {"-c:a", "aac", "-b:a", "160k"})};
    return paths[kind];
}

double peak_rss_mb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_waveform_peaks(benchmark::State& state) {
    const std::string& path = one_hour(static_cast<int>(state.range(1)));
    const double rss_before = peak_rss_mb();
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = cvt::app::waveform::peaks_body(path, static_cast<std::uint64_t>(state.range(0)));
        if (!r || r->empty()) {
            state.SkipWithError(r ? "respuesta vacía" : r.error().c_str());
            return;
        }
        n = r->size();
    }
    state.counters["picos"] = static_cast<double>(n);
    state.counters["rss_pico_mb"] = peak_rss_mb();
    state.counters["rss_antes_mb"] = rss_before;
}

void run_ffmpeg(benchmark::State& state, const std::vector<std::string>& args) {
    const std::string& path = one_hour(static_cast<int>(state.range(0)));
    std::vector<std::string> full{"-v", "error", "-i", path};
    full.insert(full.end(), args.begin(), args.end());
    for (auto _ : state) {
        auto r = cvt::platform::run_captured("ffmpeg", full);
        if (!r || !r->status.success()) {
            state.SkipWithError("FFmpeg falló");
            return;
        }
    }
}

void BM_ffmpeg_decode_to_null(benchmark::State& state) { run_ffmpeg(state, {"-f", "null", "-"}); }

void BM_ffmpeg_decimate_to_null(benchmark::State& state) {
    run_ffmpeg(state, {"-vn", "-ac", "1", "-ar", "2000", "-f", "null", "-"});
}

// The scan alone over an hour of decimated noise, fed in pipe-sized pieces.
void BM_scan_only(benchmark::State& state) {
    std::vector<std::uint8_t> hour(3600u * cvt::waveform::kSampleRate * 2);
    std::mt19937 rng(1);
    for (auto& b : hour) b = static_cast<std::uint8_t>(rng());
    std::size_t n = 0;
    for (auto _ : state) {
        cvt::waveform::PeakScanner scanner(static_cast<std::uint64_t>(state.range(0)));
        for (std::size_t i = 0; i < hour.size(); i += 65536) {
            scanner.feed(std::span(hour).subspan(i, std::min<std::size_t>(65536, hour.size() - i)));
        }
        n = scanner.peaks().size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hour.size()));
}

}  // namespace

BENCHMARK(BM_scan_only)->Arg(4000)->Unit(benchmark::kMillisecond);
// Second argument (first for the FFmpeg-only runs): 0 WAV, 1 AAC in MP4.
BENCHMARK(BM_ffmpeg_decode_to_null)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ffmpeg_decimate_to_null)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_waveform_peaks)
    ->Args({4000, 0})
    ->Args({4000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();

// One hour of broadcast-like audio (AAC, 48 kHz stereo, a noise bed with a
// loud burst every few minutes): the whole sound scan against FFmpeg alone
// decoding and resampling the same file to null. The gap is our share: the
// pipe, the block levels and the ranking.
//
//   build/bench/loud_moments_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true   (one command line)
// (interleaved repetitions keep a busy machine from favouring one side)
// The file is made once under $TMPDIR (about a minute) and reused.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "loud_moments/scan.h"

namespace fs = std::filesystem;

namespace {

const std::string& hour_of_sound() {
    static const std::string path = [] {
        const fs::path p = fs::temp_directory_path() / "cvt-bench-una-hora.m4a";
        if (!fs::exists(p)) {
            const fs::path tmp = fs::temp_directory_path() / "cvt-bench-una-hora.part.m4a";
            auto r = cvt::platform::run_captured(
                "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.02:r=48000:d=3600", "-af",
                           "volume='if(lt(mod(t,300),4),20,1)':eval=frame,aformat=channel_layouts=stereo", "-c:a",
                           "aac", "-b:a", "160k", tmp.string()});
            if (!r || !r->status.success()) throw std::runtime_error("no se pudo generar el audio");
            fs::rename(tmp, p);
        }
        return p.string();
    }();
    return path;
}

void BM_loud_moments(benchmark::State& state) {
    const std::string& path = hour_of_sound();
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {});
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = cvt::app::loud_moments::scan(app, path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        n = r->size();
    }
    state.counters["momentos"] = static_cast<double>(n);
}

void BM_ffmpeg_a_null(benchmark::State& state) {
    const std::string& path = hour_of_sound();
    for (auto _ : state) {
        auto r = cvt::platform::run_captured(
            "ffmpeg", {"-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "8000", "-f", "null", "-"});
        if (!r || !r->status.success()) {
            state.SkipWithError("FFmpeg falló");
            return;
        }
    }
}

}  // namespace

BENCHMARK(BM_ffmpeg_a_null)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_loud_moments)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();

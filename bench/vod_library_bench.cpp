// Looking up a stored recording in a catalogue of 10,000 copies of other
// broadcasts and 20 of the asked one, against listing the same folder alone:
// copies of other broadcasts are told apart by name and never opened.
//   ./vod_library_bench --benchmark_repetitions=5
// Compare the medians of BM_ListFolder and BM_FindCached.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vod/library.h"
#include "vod/metadata_file.h"

using namespace cvt;
namespace fs = std::filesystem;

namespace {

fs::path folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("cvt-bench-vods-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d / "vods");
        std::ofstream(d / "media.mp4") << "x";
        auto write = [&](const std::string& id, std::uint64_t origin, std::uint64_t covers) {
            vod::VodMetadata m;
            m.provider = "twitch";
            m.video_id = id;
            m.title = "Directo";
            m.media_path = (d / "media.mp4").string();
            m.origin_ms = origin;
            m.covers_ms = covers;
            m.markers = {{"Jugada", 12000}, {"Otra", 40000}};
            std::ofstream(d / "vods" / vod::catalogue_file_name(m), std::ios::binary) << vod::write_vod_metadata(m);
        };
        for (int i = 0; i < 10000; ++i) write(std::to_string(200000 + i), 0, 0);
        for (int i = 0; i < 20; ++i) write("123", static_cast<std::uint64_t>(i) * 60000, 120000);
        return d;
    }();
    return dir;
}

void BM_ListFolder(benchmark::State& st) {
    const fs::path vods = folder() / "vods";
    for (auto _ : st) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(vods)) {
            benchmark::DoNotOptimize(e.path().filename().string());
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
}

void BM_FindCached(benchmark::State& st) {
    const fs::path vods = folder() / "vods";
    for (auto _ : st) {
        auto hit = app::vod::find_cached_vod_in(vods, "123", 600000, 650000);
        if (!hit) st.SkipWithError("the stored stretch was not found");
        benchmark::DoNotOptimize(hit);
    }
}

}  // namespace

BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCached)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder());
    return 0;
}

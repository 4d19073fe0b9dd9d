// Reading and writing a large project document (a long edit: many items,
// a full transcript), the work open_project and save_project do in memory.

#include <benchmark/benchmark.h>

#include "projectfile/project_file.h"

namespace {

// Each of the four tracks gets items / 4 items, so a count that is not a multiple of 4 is rounded
// down, and 0 leaves four empty tracks.
cvt::projectfile::ProjectFile large_document(std::size_t items, std::size_t words) {
    cvt::projectfile::ProjectFile f;
    f.source_path = "/videos/directo-de-tres-horas.mp4";
    for (int t = 0; t < 4; ++t) {
        cvt::project::TrackDto track;
        for (std::size_t i = 0; i < items / 4; ++i) {
            cvt::project::ItemDto item;
            item.id = "video_" + std::to_string(t) + "_" + std::to_string(i);
            item.kind = cvt::project::VideoKindDto{"principal", i * 1000};
            // Items lie end to end: item 3 covers 3000 to 4000 ms.
            item.start_ms = i * 1000;
            item.duration_ms = 1000;
            item.dest = {0, 0, 1080, 1920};
            item.speed = 1.25f;
            track.items.push_back(std::move(item));
        }
        f.project.tracks.push_back(std::move(track));
    }
    // A word starts every 300 ms and lasts 250; the flag is set on the first and on each seventh
    // after it.
    for (std::size_t i = 0; i < words; ++i)
        f.transcription_words.push_back({i * 300, i * 300 + 250, "palabra", i % 7 == 0});
    // One segment spans the whole transcript: 40000 words give 12000000 ms, or 3 h 20 min.
    f.segments.push_back({0, words * 300});
    return f;
}

void BM_WriteProjectFile(benchmark::State& state) {
    auto f = large_document(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = cvt::projectfile::write_project_file(f);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // The document does not change between passes, so the last size stands for each of them.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_ReadProjectFile(benchmark::State& state) {
    // The reader's input is the writer's own output, made before the loop so that only reading is
    // timed.
    std::string text = cvt::projectfile::write_project_file(
        large_document(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))));
    for (auto _ : state) {
        auto f = cvt::projectfile::read_project_file(text);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

}  // namespace

// Each pair is items, then words. The last two leave one kind out, which shows how much each adds
// to the 2000 and 40000 case.
BENCHMARK(BM_WriteProjectFile)
    ->Args({40, 2000})
    ->Args({2000, 40000})
    ->Args({2000, 0})
    ->Args({0, 40000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProjectFile)
    ->Args({40, 2000})
    ->Args({2000, 40000})
    ->Args({2000, 0})
    ->Args({0, 40000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

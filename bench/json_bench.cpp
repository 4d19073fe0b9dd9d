// Reading and writing a 5-track, 500-item project through the JSON layer,
// against nlohmann-json parsing and dumping the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json/read.h"
#include "project/dto.h"

namespace {

using namespace cvt;

// The content depends on the loop indexes alone, so every call builds an equal project and runs
// can be compared.
project::ProjectDto make_project() {
    project::ProjectDto p;
    for (int t = 0; t < 5; ++t) {
        project::TrackDto track;
        track.visible = t != 3;
        for (int i = 0; i < 100; ++i) {
            project::ItemDto it;
            it.id = "item_" + std::to_string(t) + "_" + std::to_string(i);
            // Each track gets 34 videos, 33 images and 33 texts, since i runs from 0 to 99.
            switch (i % 3) {
                case 0: it.kind = project::VideoKindDto{"principal", static_cast<std::uint64_t>(i) * 1234}; break;
                case 1: it.kind = project::ImageKindDto{"C:/imagenes/captura_" + std::to_string(i) + ".png"}; break;
                default:
                    // The line break must be escaped in JSON, and the accented letters are
                    // multi-byte UTF-8, so strings are not all plain ASCII.
                    it.kind = project::TextKindDto{"Título número " + std::to_string(i) + "\n¡vamos!", std::nullopt, 96,
                                                   0xFFCC00};
            }
            // Items start 5000 ms apart and last 4750 ms, leaving gaps of 250 ms; the last one
            // runs from 495000 to 499750.
            it.start_ms = static_cast<std::uint64_t>(i) * 5000;
            it.duration_ms = 4750;
            // x goes from -20 to 79, which brings negative numbers into the text.
            it.dest = {-20 + i, 100 * t, 1080, 607};
            // Even items leave the rectangle unset, so both states of the optional field occur.
            if (i % 2) it.source_rect = project::RectDto{0, 0, 1920, 1080};
            it.fit = i % 4 ? "cover" : "contain";
            // One third has no exact binary or short decimal form, so every fifth item makes the
            // number writer work harder than 1.0 does.
            it.speed = i % 5 ? 1.0f : 1.0f / 3.0f;
            track.items.push_back(std::move(it));
        }
        p.tracks.push_back(std::move(track));
    }
    return p;
}

// Built on the first call and kept, so both compact benchmarks work on the same string. They fetch
// it before their loops, which keeps the building out of the timing.
const std::string& compact_text() {
    static const std::string s = json::to_json(make_project());
    return s;
}
const std::string& pretty_text() {
    static const std::string s = json::to_json_pretty(make_project());
    return s;
}

void BM_Ours_ReadWrite_Compact(benchmark::State& st) {
    const std::string& text = compact_text();
    for (auto _ : st) {
        auto p = json::read_text<project::ProjectDto>(text);
        std::string out = json::to_json(*p);
        benchmark::DoNotOptimize(out);
    }
    // Counts the input text once per iteration, though it is both read and written, so the rate is
    // for the whole round trip.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_Nlohmann_ParseDump_Compact(benchmark::State& st) {
    const std::string& text = compact_text();
    for (auto _ : st) {
        // This builds a generic tree without filling the project's own types, so it does less
        // checking of structure than the typed read.
        auto j = nlohmann::json::parse(text);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_Ours_ReadWrite_Pretty(benchmark::State& st) {
    const std::string& text = pretty_text();
    for (auto _ : st) {
        auto p = json::read_text<project::ProjectDto>(text);
        std::string out = json::to_json_pretty(*p);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_Nlohmann_ParseDump_Pretty(benchmark::State& st) {
    const std::string& text = pretty_text();
    for (auto _ : st) {
        auto j = nlohmann::json::parse(text);
        // Indents by two spaces, so the output is laid out over lines as well.
        std::string out = j.dump(2);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The parts on their own.
void BM_Ours_Read(benchmark::State& st) {
    const std::string& text = compact_text();
    for (auto _ : st) {
        // The result is also destroyed within each iteration, so freeing the project is part of
        // the read time.
        auto p = json::read_text<project::ProjectDto>(text);
        benchmark::DoNotOptimize(p);
    }
}

void BM_Ours_Write(benchmark::State& st) {
    // Built outside the loop, so only the writing is timed.
    const project::ProjectDto p = make_project();
    for (auto _ : st) {
        std::string out = json::to_json(p);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(BM_Ours_ReadWrite_Compact);
BENCHMARK(BM_Nlohmann_ParseDump_Compact);
BENCHMARK(BM_Ours_ReadWrite_Pretty);
BENCHMARK(BM_Nlohmann_ParseDump_Pretty);
BENCHMARK(BM_Ours_Read);
BENCHMARK(BM_Ours_Write);
BENCHMARK_MAIN();

// The connectors list with five tools that each take 300 ms to answer
// "--version", against one such probe alone. The probes run at once, so the
// list should cost about one probe, not five.
//   ./assistant_connectors_bench --benchmark_repetitions=5
// The "ratio" counter of BM_Connectors is its time over BM_OneProbe's (the
// mean of that run's probes, measured first); the goal is at most 1.3.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assistant/discovery.h"

namespace fs = std::filesystem;

namespace {

// Tools that answer "--version" after 300 ms. A shell script rather than the
// tests' Python stand-in: five Python start-ups at once cost CPU time that a
// loaded machine turns into wall time, and the probes' overlap is what is
// measured here. CVT_BENCH_PYTHON_STAND_IN=1 uses tests/stand-ins/ai instead.
struct Tools {
    fs::path dir = fs::temp_directory_path() / ("cvt-bench-tools-" + std::to_string(::getpid()));
    Tools() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const bool python = std::getenv("CVT_BENCH_PYTHON_STAND_IN") != nullptr;
        const fs::path script = dir / "tool";
        std::ofstream(script) << "#!/bin/sh\nsleep 0.3\necho \"${0##*/} 1.0.0\"\n";
        fs::permissions(script, fs::perms::owner_all);
        const fs::path target = python ? fs::path(CVT_SOURCE_DIR) / "tests" / "stand-ins" / "ai" / "ai-tool" : script;
        for (const char* name : {"claude", "codex", "kimi", "gemini", "ollama"}) fs::create_symlink(target, dir / name);
        ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("CVT_AI_VERSION_SLEEP", "0.3", 1);
        // No package folder: only PATH is searched.
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    ~Tools() { fs::remove_all(dir); }
};

Tools& tools() {
    static Tools t;
    return t;
}

double one_probe_seconds = 0;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_OneProbe(benchmark::State& state) {
    const fs::path program = tools().dir / "claude";
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto v = cvt::app::assistant::ask_program_version(program);
        total += seconds(std::chrono::steady_clock::now() - t0);
        if (!v) state.SkipWithError("the stand-in did not answer");
        benchmark::DoNotOptimize(v);
    }
    one_probe_seconds = total / static_cast<double>(state.iterations());
}

void BM_Connectors(benchmark::State& state) {
    tools();
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto rows = cvt::app::assistant::list_connectors();
        total += seconds(std::chrono::steady_clock::now() - t0);
        for (const auto& r : rows) {
            if (!r.version) state.SkipWithError("a stand-in did not answer");
        }
        benchmark::DoNotOptimize(rows);
    }
    if (one_probe_seconds > 0) {
        state.counters["ratio"] = total / static_cast<double>(state.iterations()) / one_probe_seconds;
    }
}

BENCHMARK(BM_OneProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Connectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

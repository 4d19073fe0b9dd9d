// The digest check of a downloaded speech model: SHA-256 of a file of the
// base model's size (141 MiB) read in 1 MiB chunks, and the peak memory it
// adds (the file must never be held whole).
//   ./speech_model_digest_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "whisper/catalogue.h"
#include "whisper/models.h"

namespace fs = std::filesystem;

namespace {

long peak_rss_kib() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

void BM_Sha256FileOfBaseModelSize(benchmark::State& st) {
    const fs::path f = fs::temp_directory_path() / ("cvt-digest-bench-" + std::to_string(::getpid()) + ".bin");
    const std::uint64_t size = cvt::whisper::default_speech_model().size_bytes;
    {
        std::ofstream out(f, std::ios::binary);
        std::string chunk(1 << 20, '\x5a');
        for (std::uint64_t left = size; left > 0;) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    const long rss0 = peak_rss_kib();
    for (auto _ : st) {
        auto h = cvt::app::whisper::sha256_file_hex(f);
        if (!h) st.SkipWithError(h.error().c_str());
        benchmark::DoNotOptimize(h);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * size));
    st.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - rss0);
    fs::remove(f);
}
BENCHMARK(BM_Sha256FileOfBaseModelSize)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

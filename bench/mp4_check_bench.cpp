// The wrapper check on a recording of tens of gigabytes: only box headers
// are read, so the time must not grow with the file. The file is sparse
// (a 64-bit "mdat" of 20 GiB with the header after it), so it costs no disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mp4/container.h"

namespace {

std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}
std::string be64(std::uint64_t v) {
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

struct SparseRecording {
    std::string path;
    explicit SparseRecording(std::uint64_t media_bytes) {
        char tmpl[] = "/tmp/cvt-bench-mp4-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        path = tmpl;
        std::string head = be32(24) + "ftypisom" + be32(512) + "isom" + "mp41";
        head += be32(1) + "mdat" + be64(16 + media_bytes);
        std::string mvhd = std::string(1, '\0') + std::string(3, '\0') + be32(0) + be32(0) + be32(1000) +
                           be32(3'600'000) + std::string(80, '\0');
        mvhd = be32(static_cast<std::uint32_t>(8 + mvhd.size())) + "mvhd" + mvhd;
        const std::string moov = be32(static_cast<std::uint32_t>(8 + mvhd.size())) + "moov" + mvhd;
        (void)!::pwrite(fd, head.data(), head.size(), 0);
        (void)!::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(head.size() + media_bytes));
        ::close(fd);
    }
    ~SparseRecording() { ::unlink(path.c_str()); }
};

void BM_CheckLargeRecording(benchmark::State& state) {
    const SparseRecording rec(static_cast<std::uint64_t>(state.range(0)) << 30);
    for (auto _ : state) {
        cvt::mp4::FileSource f(rec.path);
        benchmark::DoNotOptimize(cvt::mp4::check(f, *f.length(), rec.path));
    }
}
BENCHMARK(BM_CheckLargeRecording)->Arg(1)->Arg(20);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// CPU seconds used so far by this process (all its threads) or by its reaped
// children. On a shared machine the wall clock swings by more than a runner
// costs; the runner's own CPU time bounds what it can add.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace cvt::bench {

inline double cpu_seconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// From its making to report(): this process's CPU per iteration, and its
// FFmpeg children's.
struct CpuMeter {
    double self0 = cpu_seconds(RUSAGE_SELF);
    double kids0 = cpu_seconds(RUSAGE_CHILDREN);
    void report(benchmark::State& st) const {
        const double n = static_cast<double>(st.iterations());
        st.counters["self_cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - self0) * 1000.0 / n;
        st.counters["ffmpeg_cpu_s"] = (cpu_seconds(RUSAGE_CHILDREN) - kids0) / n;
    }
};

}  // namespace cvt::bench

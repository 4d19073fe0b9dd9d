#pragma once
// Two ways of doing one piece of work, timed in turns within each iteration
// (which goes first alternates, also across repetitions), so that a load
// that changes over minutes falls on both alike. On a shared machine the
// ratio of such pairs is steadier than two medians taken minutes apart.

#include <chrono>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

namespace cvt::bench {

// A side of the pair: its counter's name, what readies a run (untimed) and
// the run itself, which answers an error text or nothing.
template <class Ready, class Run>
struct Side {
    const char* counter;
    Ready ready;
    Run run;
};

template <class Ready, class Run>
Side(const char*, Ready, Run) -> Side<Ready, Run>;

// The counters are both sides' wall times and their ratio, first / second.
template <class A, class B>
void run_paired(benchmark::State& st, A first, B second) {
    static int turn = 0;
    double first_s = 0, second_s = 0;
    for (auto _ : st) {
        for (int k = 0; k < 2; ++k) {
            const bool first_now = (k + turn) % 2 == 0;
            if (first_now) first.ready();
            else second.ready();
            const auto t0 = std::chrono::steady_clock::now();
            const std::optional<std::string> e = first_now ? first.run() : second.run();
            if (e) return st.SkipWithError(e->c_str());
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            (first_now ? first_s : second_s) += s;
        }
        ++turn;
    }
    st.counters[first.counter] = first_s;
    st.counters[second.counter] = second_s;
    st.counters["ratio"] = first_s / second_s;
}

}  // namespace cvt::bench

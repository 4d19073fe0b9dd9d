#!/usr/bin/env bash
# Builds every fuzz target under tests/fuzz/ with clang and libFuzzer, and runs
# each for a bounded time on its seed corpus (tests/fuzz/corpus/<target>/).
# Usage: run.sh               builds them and runs them side by side;
#        run.sh build         builds them;
#        run.sh run TARGET    runs one that is built.
# The test build runs the build, and ctest one entry per target
# (tests/CMakeLists.txt), so the fuzzing shares the cores with the rest of the
# suite instead of coming after it.
# FUZZ_SECONDS sets the time per target (default 30); FUZZ_JOBS the build's
# jobs; FUZZ_BUILD the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
    # Under CVT_REQUIRE_TOOLS (scripts/test.sh) a missing tool fails.
    if [ -n "${CVT_REQUIRE_TOOLS:-}" ] && [ "${CVT_REQUIRE_TOOLS}" != 0 ]; then
        echo "fuzz: clang not found" >&2
        exit 1
    fi
    echo "fuzz: clang not found, fuzz targets skipped"
    exit 0
fi

seconds="${FUZZ_SECONDS:-30}"
build="${FUZZ_BUILD:-build-fuzz}"
mode="${1:-all}"

targets=()
for src in tests/fuzz/*.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets"
    exit 0
fi

if [ "$mode" = all ] || [ "$mode" = build ]; then
    # The libraries get the fuzzer's coverage too, not only the entry points.
    instr="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
    # Line tables are all a crash's stack needs.
    optimized="-O2 -gline-tables-only -DNDEBUG"
    # Configured again only when this script changed: its build configures
    # itself again when the project's CMake files change.
    [ "$build/build.ninja" -nt tests/fuzz/run.sh ] || CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$instr" -DCMAKE_CXX_FLAGS="$instr" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimized" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimized" \
        -DCVT_FUZZ=ON -DCVT_SANITIZE=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF -DCVT_WERROR=ON >/dev/null
    jobs=$(nproc)
    ninja -C "$build" -j"${FUZZ_JOBS:-$jobs}" "${targets[@]}"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One target for its time, its output in its log.
fuzz() {
    local t=$1 seeds="tests/fuzz/corpus/$1" work="$build/corpus/$1"
    mkdir -p "$work" "$build/artifacts/$t"
    local args=("$work")
    [ -d "$seeds" ] && args+=("$seeds")
    "$build/tests/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 "${args[@]}" >"$build/$t.log" 2>&1
}
report() {
    local t=$1
    grep -E "^stat::number_of_executed_units|^Done" "$build/$t.log" | sed "s/^/fuzz: $t: /"
}

case $mode in
    build) exit 0 ;;
    run)
        t=${2:?run needs a target}
        if [ ! -x "$build/tests/$t" ]; then echo "fuzz: $t is not built in $build (run.sh build)" >&2; exit 1; fi
        echo "fuzz: $t for ${seconds}s"
        if ! fuzz "$t"; then
            echo "fuzz: $t failed:"
            tail -n 60 "$build/$t.log"
            exit 1
        fi
        report "$t"
        exit 0
        ;;
    all) ;;
    *) echo "run.sh: build, run TARGET or nothing, not '$mode'" >&2; exit 2 ;;
esac

# The targets run side by side: each runs for its time whatever the cores,
# so the step takes one target's time, not the sum.
pids=()
for t in "${targets[@]}"; do
    echo "fuzz: $t for ${seconds}s"
    fuzz "$t" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "fuzz: ${targets[$i]} failed:"
        tail -n 60 "$build/${targets[$i]}.log"
    else
        report "${targets[$i]}"
    fi
done
exit "$failed"

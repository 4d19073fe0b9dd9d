#!/usr/bin/env bash
# Builds every fuzz target under tests/fuzz/ with clang and libFuzzer, and runs
# each for a bounded time on its seed corpus (tests/fuzz/corpus/<target>/).
# FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang not found, fuzz targets skipped"
    exit 0
fi

seconds="${FUZZ_SECONDS:-30}"
build=build-fuzz
# The libraries get the fuzzer's coverage too, not only the entry points.
instr="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
# Line tables are all a crash's stack needs.
optimized="-O2 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$instr" -DCMAKE_CXX_FLAGS="$instr" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimized" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimized" \
    -DCVT_FUZZ=ON -DCVT_SANITIZE=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF -DCVT_WERROR=ON >/dev/null

targets=()
for src in tests/fuzz/*.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets"
    exit 0
fi
ninja -C "$build" -j"${FUZZ_JOBS:-$(nproc)}" "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The targets run side by side: each runs for its time whatever the cores,
# so the step takes one target's time, not the sum.
pids=()
for t in "${targets[@]}"; do
    seeds="tests/fuzz/corpus/$t"
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/artifacts/$t"
    args=("$work")
    [ -d "$seeds" ] && args+=("$seeds")
    echo "fuzz: $t for ${seconds}s"
    "$build/tests/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 "${args[@]}" >"$build/$t.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "fuzz: ${targets[$i]} failed:"
        tail -n 60 "$build/${targets[$i]}.log"
    else
        grep -E "^stat::number_of_executed_units|^Done" "$build/${targets[$i]}.log" | sed "s/^/fuzz: ${targets[$i]}: /"
    fi
done
exit "$failed"

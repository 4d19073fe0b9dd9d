#!/usr/bin/env bash
# Installs what is missing, checks the conventions (scripts/check.sh), builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer (a compiler
# warning stops the build), and runs every test: ctest's entries include the
# Release builds with both compilers and the fuzz targets (tests/fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check.sh
# Line tables are all a sanitizer's report needs; the debug information of
# every variable would cost a tenth of the build's CPU and a third of its size.
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCVT_SANITIZE=ON -DCVT_BUILD_BENCH=OFF -DCVT_WERROR=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A test whose tool, browser, detector or program is missing fails here
# instead of skipping (tests/support/requirements.h, tests/frontend/support.mjs).
export CVT_REQUIRE_TOOLS=1
# Bounds that are themselves under test (a refusal within a second, a host
# that answers while strangers hold it) stretch by this factor: fewer cores
# than eight, or other work on the machine, make everything slower alike.
# Everything else waits for events, so a larger factor costs nothing.
# The load is the larger of the last minute's average and what is runnable
# now (work started just before lags in the average); the suite's own work,
# a few processes for each of its jobs, comes on top of it.
if [ -z "${CVT_TIME_SCALE:-}" ]; then
  CVT_TIME_SCALE=$(awk -v cores="$(nproc)" '{ split($4, now, "/"); load = $1 > now[1] - 1 ? $1 : now[1] - 1;
    s = (cores < 8 ? 8 / cores : 1) * (3 + load / cores); if (s > 10) s = 10; printf "%.1f", s }' /proc/loadavg)
fi
export CVT_TIME_SCALE
# Test media and the editor's engine check, made once per run and shared.
export CVT_TEST_SHARED="$PWD/build-test/tests/shared"
# ctest starts the tests that took longest last time first; before there is
# a last time, the committed costs of the heaviest stand in.
if [ ! -s build-test/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build-test/Testing/Temporary
  cp tests/ctest-costs.txt build-test/Testing/Temporary/CTestCostData.txt
fi
# A page-test file takes two of ctest's slots and spends most of its time
# waiting on the page; with two cores it would run alone and leave them idle,
# so small machines get four slots.
slots=$(nproc)
if [ "$slots" -lt 4 ]; then slots=4; fi
ctest --test-dir build-test --output-on-failure --parallel "$slots" --timeout 600

#!/usr/bin/env bash
# Installs what is missing, checks the conventions (scripts/check.sh), builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer (a compiler
# warning stops the build), and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check.sh
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DCVT_SANITIZE=ON -DCVT_BUILD_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A test whose tool, browser, detector or program is missing fails here
# instead of skipping (tests/support/requirements.h, tests/frontend/support.mjs).
export CVT_REQUIRE_TOOLS=1
ctest --test-dir build-test --output-on-failure --parallel "$(nproc)" --timeout 300
if [ -x tests/fuzz/run.sh ]; then bash tests/fuzz/run.sh; fi

#!/usr/bin/env bash
# The libraries built as a user builds them for speed (Release), with one of
# the compilers the set-up installs and every warning an error: -O3 brings
# warnings that the sanitized Debug build of the tests never sees.
# Usage: release_builds.sh SOURCE_DIR WORK_DIR gcc|clang
set -euo pipefail
src=$1
work=$2
# g++ -O3 warns falsely where the core's algorithms are inlined into each
# other; clang sees the application code nowhere else (the fuzz build is of
# the core only).
case $3 in
  gcc) cc=gcc cxx=g++ targets="clip_core" ;;
  clang) cc=clang cxx=clang++ targets="clip_core corvanta_app" ;;
  *) echo "release_builds.sh: gcc or clang, not '$3'" >&2; exit 2 ;;
esac
dir="$work/$cc"
if [ ! -f "$dir/build.ninja" ]; then
  CC=$cc CXX=$cxx cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVT_WERROR=ON \
    -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF >/dev/null
fi
# This runs beside the rest of the suite: a job for every four cores leaves
# the others to the tests, and still ends in time on a machine whose cores
# other work keeps busy.
jobs=$(($(nproc) / 4))
if [ "$jobs" -lt 1 ]; then jobs=1; fi
# shellcheck disable=SC2086 # one word per target
cmake --build "$dir" --target $targets -- -j"$jobs"
echo "release build with $cxx: $targets build without a warning"

#!/usr/bin/env bash
# The code compiled as a user builds it for speed (Release), with one of the
# compilers the set-up installs and every warning an error: -O3 brings
# warnings that the sanitized Debug build of the tests never sees.
# Usage: release_builds.sh SOURCE_DIR WORK_DIR gcc|clang
set -euo pipefail
src=$1
work=$2
# g++ -O3 warns falsely where the core's algorithms are inlined into each
# other, so g++ builds the core. clang's warnings come from its front end,
# whatever the optimisation, and the fuzz build (tests/fuzz/run.sh) already
# compiles the core with clang, -O2 and every warning an error: what clang
# sees nowhere else is the application, which it only parses here.
case $3 in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) echo "release_builds.sh: gcc or clang, not '$3'" >&2; exit 2 ;;
esac
dir="$work/$cc"
# Configured again each time (a few seconds): the units and their commands
# then follow the sources even where nothing builds them.
CC=$cc CXX=$cxx cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVT_WERROR=ON \
  -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF >/dev/null
# This runs beside the rest of the suite: a job for every four cores leaves
# the others to the tests, and still ends in time on a machine whose cores
# other work keeps busy.
jobs=$(($(nproc) / 4))
if [ "$jobs" -lt 1 ]; then jobs=1; fi
if [ "$cc" = gcc ]; then
  cmake --build "$dir" --target clip_core -- -j"$jobs"
  echo "release build with g++: clip_core builds without a warning"
  exit 0
fi
# Every unit of the application and of clip_vision (not the embedded page's
# bytes) with the Release build's own command, as CMake wrote it for a shell.
node -e '
  for (const e of require(process.argv[1]))
    if (/ -o (app|clip-vision)\//.test(e.command) && !e.file.endsWith("ui_assets.cpp")) console.log(e.command);
' "$dir/compile_commands.json" > "$dir/app-units.txt"
units=$(wc -l < "$dir/app-units.txt")
if [ "$units" -lt 10 ]; then echo "release_builds.sh: only $units application units in $dir/compile_commands.json" >&2; exit 1; fi
cd "$dir"
# shellcheck disable=SC2016 # the inner shell expands $1
xargs -d '\n' -n 1 -P "$jobs" sh -c 'eval "$1 -fsyntax-only"' sh < app-units.txt
echo "release check with clang++: $units application units parse without a warning"

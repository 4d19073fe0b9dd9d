#!/usr/bin/env bash
# The libraries built as a user builds them for speed (Release), with each
# compiler the set-up installs and every warning an error: -O3 brings
# warnings that the sanitized Debug build of the tests never sees.
# Usage: release_builds.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
# g++ -O3 warns falsely where the core's algorithms are inlined into each
# other; clang sees the application code nowhere else (the fuzz build is of
# the core only).
for build in "gcc g++ clip_core" "clang clang++ clip_core corvanta_app"; do
  read -r cc cxx targets <<<"$build"
  dir="$work/$cc"
  if [ ! -f "$dir/build.ninja" ]; then
    CC=$cc CXX=$cxx cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVT_WERROR=ON \
      -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF >/dev/null
  fi
  # One job: this runs beside the rest of the suite, in its idle time.
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$dir" --target $targets -- -j1
  echo "release build with $cxx: $targets build without a warning"
done

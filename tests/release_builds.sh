#!/usr/bin/env bash
# The code compiled as a user builds it for speed (Release), with one of the
# compilers the set-up installs and every warning an error: -O3 brings
# warnings that the sanitized Debug build of the tests never sees.
# Usage: release_builds.sh SOURCE_DIR WORK_DIR gcc|clang
#          configures the Release build and lists the units the check compiles;
#        release_builds.sh SOURCE_DIR WORK_DIR gcc|clang PART PARTS
#          compiles the PART-th (from 0) of every PARTS of those units.
# ctest runs the first as the set-up of the others (tests/CMakeLists.txt),
# which it spreads over the cores beside the rest of the suite.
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
units="$dir/units.txt"
if [ $# -eq 3 ]; then
  rm -f "$units"
  # Configured again each time (a few seconds): the units and their commands
  # then follow the sources even where nothing builds them.
  CC=$cc CXX=$cxx cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCVT_WERROR=ON \
    -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF -DCVT_BUILD_WINDOW=OFF >/dev/null
  # Each unit with the Release build's own command, as CMake wrote it for a
  # shell: with g++ every unit of clip_core, compiled; with clang every unit
  # of the application and of clip_vision (not the embedded page's bytes),
  # parsed.
  node -e '
    const [file, cc] = process.argv.slice(1);
    for (const e of require(file)) {
      if (cc === "gcc" && / -o clip-core\//.test(e.command)) console.log(e.command);
      if (cc === "clang" && / -o (app|clip-vision)\//.test(e.command) && !e.file.endsWith("ui_assets.cpp"))
        console.log(`${e.command} -fsyntax-only`);
    }
  ' "$dir/compile_commands.json" "$cc" > "$units.new"
  count=$(wc -l < "$units.new")
  if [ "$count" -lt 5 ]; then echo "release_builds.sh: only $count units in $dir/compile_commands.json" >&2; exit 1; fi
  mv "$units.new" "$units"
  echo "release build with $cxx: $count units to check"
  exit 0
fi
part=$4
parts=$5
if [ ! -s "$units" ]; then echo "release_builds.sh: no $units (run without a part first)" >&2; exit 1; fi
awk -v part="$part" -v parts="$parts" '(NR - 1) % parts == part' "$units" > "$dir/units-$part-of-$parts.txt"
mine=$(wc -l < "$dir/units-$part-of-$parts.txt")
# More parts than units (the sources were merged into fewer): nothing here.
if [ "$mine" -eq 0 ]; then echo "release build with $cxx: no unit in part $part of $parts"; exit 0; fi
cd "$dir"
# The commands as the build would run them: through ccache where it is
# installed, as CMakeLists.txt sets it (compile_commands.json leaves it out).
launcher=$(command -v ccache || true)
# shellcheck disable=SC2016 # the inner shell expands $1 and $2
xargs -d '\n' -n 1 sh -c 'eval "$1 $2"' sh "$launcher" < "units-$part-of-$parts.txt"
case $cc in
  gcc) echo "release build with g++: $mine units of clip_core compile without a warning" ;;
  clang) echo "release check with clang++: $mine application units parse without a warning" ;;
esac

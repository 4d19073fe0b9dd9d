#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it. Arguments go to
# the editor as given, so a video path is read from the caller's folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  bash scripts/install-deps.sh
  bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF
)
exec "$root/build/corvanta-clip" "$@"

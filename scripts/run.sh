#!/usr/bin/env bash
# Installs what is missing, builds the editor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVT_BUILD_TESTS=OFF -DCVT_BUILD_BENCH=OFF
exec ./build/corvanta-clip "$@"

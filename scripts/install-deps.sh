#!/usr/bin/env bash
# Installs what the editor needs to build, run and be tested on Debian 12.
# Cheap to re-run: packages already present are not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libcpp-httplib-dev libexpected-dev
  # libssl-dev only for the tests' cpp-httplib; the editor's crypto is libsodium
  libssl-dev libsodium-dev libbrotli-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  ffmpeg curl yt-dlp minisign fontconfig fonts-dejavu-core espeak-ng
  python3
  # a real exFAT drive for the tests of saving where links are refused
  exfat-fuse exfatprogs
  # setxkbmap: the window tests type on a Spanish keyboard, dead keys and all
  xvfb xdotool x11-utils x11-xkb-utils chromium nodejs npm webkit2gtk-driver
  # memcheck watches the window's use of WebKit's objects
  valgrind
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from elsewhere than Debian on some machines
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi

if ((${#missing[@]})); then
  echo "Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end test driver and the face-detection runtime, pinned by package-lock.json.
if [ -f package-lock.json ] && { [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
  npm ci --no-audit --no-fund --loglevel=error
fi

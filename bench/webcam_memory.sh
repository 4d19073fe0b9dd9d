#!/usr/bin/env bash
# Peak memory of propose_webcam on 1-minute and 10-minute 1080p sources: the
# frames are streamed from FFmpeg one at a time, so the peak must not grow
# with the length of the video. Usage: bench/webcam_memory.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$build/corvanta-clip"
work=$(mktemp -d /tmp/cvt-webcam-mem-XXXXXX)
trap 'rm -rf "$work"' EXIT

make_source() {  # seconds, output
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=10:d=$1" -i tests/fixtures/astronaut.png \
    -filter_complex "[1:v]scale=300:300[c];[0:v][c]overlay=1580:40" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$2"
}

for secs in 60 600; do
  src="$work/source-$secs.mp4"
  make_source "$secs" "$src"
  args="{\"sourcePath\":\"$src\",\"sourceWidth\":1920,\"sourceHeight\":1080}"
  /usr/bin/time -f "%M %e" -o "$work/time" "$exe" invoke propose_webcam "$args" > "$work/answer"
  read -r kb secs_taken < "$work/time"
  echo "source ${secs}s: peak RSS ${kb} kB, ${secs_taken} s, answer $(cat "$work/answer")"
done

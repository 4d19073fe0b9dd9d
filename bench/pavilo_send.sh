#!/usr/bin/env bash
# pavilo_send_clip of a clip of about 150 MB to a loopback stand-in for the
# service, against what the same work costs done directly: sha256sum of the
# file and `curl -T` of it to the same place. The send reads the file twice
# (digest, then curl streams it) and never holds it whole, so it should stay
# within 1.10x of the direct pair, and its peak memory should not grow with
# the clip (the 15 MB clip is the yardstick).
# Usage: bench/pavilo_send.sh [build folder, a Release build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$(realpath "$build/corvanta-clip")"
runs="${RUNS:-5}"
work=$(mktemp -d /tmp/cvt-pavilo-bench-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A real vertical clip (its index first, so ffprobe reads it at once) grown
# to the wanted size with zeros after its last box.
make_clip() {  # megabytes, output
  ffmpeg -v error -y -f lavfi -i "color=s=1080x1920:r=30:d=2" -c:v libx264 -preset ultrafast \
    -movflags +faststart "$2"
  truncate -s "$(( $1 * 1000 * 1000 ))" "$2"
  cat "$2" > /dev/null  # both sides start from the page cache
}

# The service: every body read and dropped as it arrives.
cat > "$work/service.mjs" <<'EOF'
import http from "node:http";
const server = http.createServer((req, res) => {
  req.on("data", () => {});
  req.on("end", () => {
    const base = `http://127.0.0.1:${server.address().port}`;
    let body = { ok: true };
    if (req.url === "/api/content/upload-url")
      body = { assetId: "a1", uploads: [{ kind: "video", url: `${base}/put/v`, headers: { "x-a": "1" } }] };
    if (req.url === "/api/content/complete") body = { assetId: "a1" };
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  });
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
EOF
node "$work/service.mjs" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

profile="$work/data/com.corvantastudio.corvantaclipedit"
mkdir -p "$profile"
printf '{"access_token":"t","refresh_token":"r","login":"ana","user_id":"42","scopes":[]}' > "$profile/twitch.json"
printf '{"credential":"c","connector_id":"k","corv_id":"C1","login":"ana"}' > "$profile/pavilo.json"

now() { echo "$EPOCHREALTIME"; }
elapsed() { echo "$2 - $1" | bc -l; }
best() { sort -g | head -1; }

send() {  # clip; prints "seconds peak-kB"
  local t0 t1
  t0=$(now)
  XDG_DATA_HOME="$work/data" CORVANTA_PAVILO_URL="$base" /usr/bin/time -f "%M" -o "$work/rss" \
    "$exe" invoke pavilo_send_clip "{\"path\":\"$1\",\"source\":null}" > "$work/answer" 2> /dev/null
  t1=$(now)
  grep -q '"a1"' "$work/answer" || { echo "send failed: $(cat "$work/answer")" >&2; exit 1; }
  echo "$(elapsed "$t0" "$t1") $(cat "$work/rss")"
}

direct() {  # clip; prints seconds
  local t0 t1
  t0=$(now)
  sha256sum "$1" > /dev/null
  curl --fail --silent --show-error -T "$1" -o /dev/null "$base/put/v"
  t1=$(now)
  elapsed "$t0" "$t1"
}

for mb in 15 150; do
  clip="$work/clip-$mb.mp4"
  make_clip "$mb" "$clip"
  : > "$work/send-times"; : > "$work/direct-times"; : > "$work/peaks"
  for _ in $(seq "$runs"); do
    read -r secs kb < <(send "$clip")
    echo "$secs" >> "$work/send-times"
    echo "$kb" >> "$work/peaks"
    direct "$clip" >> "$work/direct-times"
  done
  s=$(best < "$work/send-times")
  d=$(best < "$work/direct-times")
  peak=$(sort -g "$work/peaks" | tail -1)
  printf 'clip %s MB: send %.3f s, sha256sum + curl -T %.3f s, ratio %.3f, peak RSS %s kB (best of %s)\n' \
    "$mb" "$s" "$d" "$(echo "$s / $d" | bc -l)" "$peak" "$runs"
  eval "send_$mb=$s direct_$mb=$d"
done
# What the extra 135 MB cost each side: the part that grows with the clip,
# apart from the fixed start-up of the editor, ffprobe and the three requests.
printf 'per byte (150 MB minus 15 MB): send %.3f s, direct %.3f s, ratio %.3f\n' \
  "$(echo "$send_150 - $send_15" | bc -l)" "$(echo "$direct_150 - $direct_15" | bc -l)" \
  "$(echo "($send_150 - $send_15) / ($direct_150 - $direct_15)" | bc -l)"

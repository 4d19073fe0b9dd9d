// The result canvas while paused: every seek the user makes shows the frame
// at the new position, composed, without pressing Play; in headless
// Chromium and in the desktop window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, scaled, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const FPS = 30;
// The camera's corner of the source and where the montage puts it.
const CAMERA = { x: 400, y: 0, width: 240, height: 135 };
const CAMERA_BOX = { x: 0, y: 0, width: 1080, height: 608 };
// Both pictures are reduced to this size by the same FFmpeg filter.
const W = 120;
const H = 68;
// Mean absolute difference per channel (0-255), as in the preview-against-export comparison.
const THRESHOLD = 10;

function reduce(input, crop, inputArgs = [], select = null) {
  const filters = [...(select === null ? [] : [`select=eq(n\\,${select})`]),
    `crop=${crop.width}:${crop.height}:${crop.x}:${crop.y}`, `scale=${W}:${H}:flags=area`, "format=rgb24"];
  return execFileSync("ffmpeg", [
    "-v", "error", ...inputArgs, "-i", input, "-vf", filters.join(","), "-frames:v", "1", "-f", "rawvideo", "-",
  ], { maxBuffer: 16 << 20 });
}

function mad(a, b) {
  assert.equal(a.length, b.length);
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(180000) };
  test(`paused in the ${target}, each seek on the trim bar shows the composed frame at the new position`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "partida.mp4"), { seconds: 4 });
    const ed = await openTarget(target, { dir, dialogs: [clip] });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      await page.evaluate(async ([camera, box]) => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        const video = (id, source_rect, dest) => ({
          id, kind: { type: "video", source_id: "principal", source_in_ms: 0 },
          start_ms: 0, duration_ms: state.durationMs, source_rect, dest,
        });
        state.project.tracks = [
          { visible: true, items: [video("camara", camera, box)] },
          { visible: true, items: [video("juego", { x: 0, y: 0, width: 640, height: 360 }, { x: 0, y: 608, width: 1080, height: 1312 })] },
        ];
        renderAll({ montageChanged: true });
        document.getElementById("tabResult").click();
      }, [CAMERA, CAMERA_BOX]);

      const track = await page.evaluate(() => {
        const r = document.getElementById("trimTrack").getBoundingClientRect();
        return { width: r.width, height: r.height };
      });
      for (const fraction of [0.62, 0.21, 0.83]) {
        await page.clickAt("#trimTrack", Math.round(track.width * fraction), Math.round(track.height / 2));
        await until(page, () => {
          const v = document.getElementById("preview");
          return !v.seeking && v.readyState >= 2 && document.getElementById("playBtn").getAttribute("aria-pressed") === "false";
        }, null, { what: "the seek", timeout: 30000 });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        // The canvas as the page left it: the test draws nothing itself.
        // The camera's box only, copied pixel for pixel out of the canvas.
        const [url, seconds] = await page.evaluate((box) => {
          const copy = document.createElement("canvas");
          copy.width = box.width;
          copy.height = box.height;
          const canvas = document.getElementById("resultCanvas");
          copy.getContext("2d").drawImage(canvas, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
          return [copy.toDataURL("image/png"), document.getElementById("preview").currentTime];
        }, CAMERA_BOX);
        const png = join(dir, `pausa-${fraction}.png`);
        writeFileSync(png, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
        const shown = reduce(png, { ...CAMERA_BOX, x: 0, y: 0 });
        const black = Buffer.alloc(shown.length);
        assert.ok(mad(shown, black) > 40, `${target}: at ${seconds}s the camera box is black`);
        // A time on a frame boundary may show either neighbour; the nearest of
        // the three frames around it is the one compared.
        const n = Math.floor(seconds * FPS + 1e-6);
        const diffs = [n - 1, n, n + 1].filter((k) => k >= 0).map((k) => mad(shown, reduce(clip, CAMERA, [], k)));
        assert.ok(Math.min(...diffs) < THRESHOLD, `${target}: at ${seconds}s (frame ${n}): ${diffs.map((d) => d.toFixed(2))}`);
      }
      assert.deepEqual(ed.errors ?? [], []);
    } finally {
      await ed.close();
    }
  });
}

// The result stage while playing, in headless Chromium and in the desktop
// window: each layer shows its own crop of the frame, the same picture as
// when paused and as the exported file; and a message about a file that
// cannot be opened leaves the stage where it was.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { scaled, tempDir, until, untilScreen } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

// Four solid quadrants, far apart in every pair of colours, so that a layer
// showing the wrong part of the frame (or all of it, squeezed) is plain.
const QUADRANTS = { topLeft: "c03030", topRight: "30c030", bottomLeft: "3030c0", bottomRight: "c0c030" };
const rgbOf = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));

// Colour conversions (the players' matrices and ranges, encoding) move a
// channel by up to about 20; a wrong quadrant is at least 144 away.
const TOLERANCE = 40;

// `rotate` adds rotation metadata: the players and the export show the
// picture turned to 1080×1920.
function quadrantClip(path, { rotate = 0, width = 1920, height = 1080, seconds = 6, extra = [] } = {}) {
  const q = (c) => `color=c=0x${c}:s=${width / 2}x${height / 2}:r=30:d=${seconds}`;
  const plain = rotate ? `${path}.plano.mp4` : path;
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    ...Object.values(QUADRANTS).flatMap((c) => ["-f", "lavfi", "-i", q(c)]),
    "-filter_complex", "[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack,format=yuv420p",
    "-c:v", "libx264", "-preset", "ultrafast", ...extra, plain,
  ]);
  // The encoder drops the tag; a copy keeps it.
  if (rotate) execFileSync("ffmpeg", ["-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0", `rotate=${rotate}`, path]);
  return path;
}

// 1920×1080 for 3 s, then 1280×720: one H.264 stream whose second part
// brings its own parameter sets, as a recording whose encoder was reset.
function sizeChangeClip(path) {
  const parts = [[1920, 1080], [1280, 720]].map(([width, height]) =>
    quadrantClip(`${path}.${width}.h264`, { width, height, seconds: 3, extra: ["-f", "h264"] }));
  writeFileSync(`${path}.h264`, Buffer.concat(parts.map((p) => readFileSync(p))));
  execFileSync("ffmpeg", ["-v", "error", "-y", "-r", "30", "-i", `${path}.h264`, "-c", "copy", path]);
  return path;
}

// A background cropping a tall strip of the right half onto the whole canvas
// (a 9:16 piece of a 16:9 picture), and a camera box cropping part of the
// bottom-left quadrant; the source rectangles are fractions of the picture.
const ITEMS = [
  { id: "fondo", part: { x: 0.625, y: 0, width: 0.3167, height: 1 }, dest: { x: 0, y: 0, width: 1080, height: 1920 } },
  { id: "camara", part: { x: 0.052, y: 0.556, width: 0.333, height: 0.333 }, dest: { x: 140, y: 1300, width: 800, height: 450 } },
];
// Regions of the canvas, in canvas pixels: the background's upper and lower
// halves and the camera box.
const REGIONS = {
  upper: { x: 100, y: 100, width: 880, height: 700 },
  lower: { x: 100, y: 1000, width: 880, height: 240 },
  camera: { x: 200, y: 1340, width: 680, height: 370 },
};
// The quadrant each region shows, by how the clip's picture stands.
const CLIPS = [
  { name: "apaisado.mp4", rotate: 0, shows: { upper: "topRight", lower: "bottomRight", camera: "bottomLeft" } },
  // Turned a quarter: the right strip holds the old bottom row, the
  // bottom-left corner the old top-left quadrant.
  { name: "girado.mp4", rotate: 90, shows: { upper: "bottomRight", lower: "bottomLeft", camera: "topLeft" } },
];

// Mean colour of a region of a picture, the region given in canvas pixels.
function meanColour(pic, region, scale) {
  const x0 = Math.round(region.x * scale.x);
  const y0 = Math.round(region.y * scale.y);
  const x1 = Math.round((region.x + region.width) * scale.x);
  const y1 = Math.round((region.y + region.height) * scale.y);
  const sum = [0, 0, 0];
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const i = (y * pic.width + x) * 3;
      for (let c = 0; c < 3; c += 1) sum[c] += pic.rgb[i + c];
    }
  }
  const n = (x1 - x0) * (y1 - y0);
  return sum.map((s) => Math.round(s / n));
}

function colours(pic) {
  const scale = { x: pic.width / 1080, y: pic.height / 1920 };
  return Object.fromEntries(Object.entries(REGIONS).map(([k, r]) => [k, meanColour(pic, r, scale)]));
}

function near(seen, wanted) {
  return Object.keys(REGIONS).every((k) => Math.max(...seen[k].map((v, c) => Math.abs(v - wanted[k][c]))) <= TOLERANCE);
}

function assertClose(seen, wanted, what) {
  for (const k of Object.keys(REGIONS)) {
    const far = Math.max(...seen[k].map((v, c) => Math.abs(v - wanted[k][c])));
    assert.ok(far <= TOLERANCE, `${what}, ${k}: ${seen[k]} against ${wanted[k]} (${JSON.stringify(seen)})`);
  }
}

// The screen over the result canvas, without the boxes drawn over it.
async function grabCanvas(page) {
  const rect = await page.evaluate(() => {
    for (const id of ["destBoxes", "safeArea", "captionLayer"]) document.getElementById(id).style.visibility = "hidden";
    const r = document.getElementById("resultCanvas").getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  return page.grab(rect);
}

// Opens the next file of the dialog script; done once its metadata has
// given a new montage and its first frame is there.
async function openClip(page, clip) {
  await page.evaluate(async () => {
    window.__previousProject = (await import("/state.js")).state.project;
  });
  await page.click("#dropzone");
  await until(page, async (p) => {
    const { state } = await import("/state.js");
    const v = document.getElementById("preview");
    return state.sourcePath === p && state.project && state.project !== window.__previousProject && v.readyState >= 2;
  }, clip, { what: "the clip", timeout: 30000 });
}

// The montage instant once playback has moved at least 600 ms away from
// `previous` and the canvas shows a playing frame; the player's state goes
// into the failure when it never does.
async function playingPast(page, previous) {
  let seen = null;
  for (const end = Date.now() + scaled(30000); Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    seen = await page.evaluate(async () => {
      const { clockMs } = await import("/clock.js");
      const { state } = await import("/state.js");
      const v = document.getElementById("preview");
      return { now: clockMs(), playing: state.clock.playing, totalMs: state.clock.totalMs, time: v.currentTime,
        paused: v.paused, seeking: v.seeking, readyState: v.readyState, canvas: document.getElementById("resultCanvas").width };
    });
    // The playing path draws the canvas at the size it is shown with; the
    // moments keep away from the loop's jump back to the start, where the
    // player has no frame for a moment.
    const steady = !seen.seeking && seen.readyState >= 2 && seen.now > 300 && seen.now < seen.totalMs - 600;
    if (seen.playing && seen.canvas < 1080 && steady && Math.abs(seen.now - previous) >= 600) return seen.now;
  }
  throw new Error(`playback never moved on from ${previous} ms: ${JSON.stringify(seen)}`);
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(300000) };

  test(`in the ${target} the playing preview shows each layer's crop, as paused and as exported`, opts, async () => {
    const dir = tempDir();
    const clips = CLIPS.map((c) => ({ ...c, path: quadrantClip(join(dir, c.name), c), out: join(dir, `montaje-${c.name}`) }));
    const ed = await openTarget(target, { dir, dialogs: clips.flatMap((c) => [c.path, c.out]) });
    const { page } = ed;
    try {
      for (const clip of clips) {
        const what = `${clip.name}:`;
        await openClip(page, clip.path);
        await page.evaluate(async (items) => {
          const { state } = await import("/state.js");
          const { renderAll } = await import("/clock.js");
          const { sourceWidth: w, sourceHeight: h } = state;
          const part = (p) => ({ x: Math.round(p.x * w), y: Math.round(p.y * h), width: Math.round(p.width * w),
            height: Math.round(p.height * h) });
          state.project.tracks = items.map((i) => ({
            visible: true,
            items: [{ id: i.id, kind: { type: "video", source_id: "principal", source_in_ms: 0 }, start_ms: 0,
              duration_ms: state.durationMs, source_rect: part(i.part), dest: i.dest, fit: "cover" }],
          }));
          renderAll({ montageChanged: true });
          document.getElementById("tabResult").click();
        }, ITEMS);
        const wanted = Object.fromEntries(Object.entries(clip.shows).map(([k, q]) => [k, rgbOf(QUADRANTS[q])]));

        await page.evaluate(async () => (await import("/clock.js")).seekTo(1500, false));
        await until(page, () => {
          const v = document.getElementById("preview");
          return !v.seeking && v.readyState >= 2;
        }, null, { what: "the seek" });
        await page.evaluate(async () => {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          (await import("/preview.js")).drawComposition((await import("/clock.js")).clockMs());
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        });
        const paused = await untilScreen(async () => colours(await grabCanvas(page)), (seen) => near(seen, wanted));
        assertClose(paused, wanted, `${what} paused`);

        // Playing, through the transport as a user plays, grabbed at four
        // moments at least 600 ms of the montage apart: the loop keeps it
        // going past the end.
        await page.click("#loopBtn");
        await page.click("#playBtn");
        const moments = [];
        let last = 1500;
        for (let i = 0; i < 4; i += 1) {
          last = await playingPast(page, last);
          const seen = await untilScreen(async () => colours(await grabCanvas(page)), (read) => near(read, paused));
          moments.push(seen);
          assertClose(seen, paused, `${what} playing near ${last} ms against paused`);
        }
        // Across the loop's jump back to the start the player seeks: the
        // canvas keeps a picture on every animation frame, never black.
        const jump = await page.evaluate(async () => {
          const { clockMs } = await import("/clock.js");
          const c = document.getElementById("resultCanvas");
          const probe = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
          const dark = [];
          let previous = clockMs();
          for (const end = performance.now() + 60000; performance.now() < end; ) {
            await new Promise((r) => requestAnimationFrame(r));
            probe.drawImage(c, 0, 0, c.width, c.height, 0, 0, 1, 1);
            const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
            const now = clockMs();
            if (r + g + b < 60) dark.push(now);
            if (now < previous - 1000) return { wrapped: true, dark };
            previous = now;
          }
          return { wrapped: false, dark };
        });
        assert.ok(jump.wrapped, `${what} the loop never jumped back`);
        assert.deepEqual(jump.dark, [], `${what} black canvas across the loop's jump`);
        await page.click("#pauseBtn");
        await page.click("#loopBtn");

        const answer = await page.evaluate(async () => {
          const { bridge } = await import("/bridge.js");
          return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
        });
        assert.equal(answer, clip.out);
        const exported = {
          width: 1080,
          height: 1920,
          rgb: execFileSync("ffmpeg", ["-v", "error", "-ss", "1.5", "-i", clip.out, "-frames:v", "1", "-pix_fmt", "rgb24",
            "-f", "rawvideo", "-"], { maxBuffer: 64 << 20 }),
        };
        const file = colours(exported);
        assertClose(file, wanted, `${what} exported`);
        assertClose(paused, file, `${what} paused against exported`);
        for (const seen of moments) assertClose(seen, file, `${what} playing against exported`);
        console.log(target, clip.name, JSON.stringify({ paused, playing: moments, exported: file }));
      }
    } finally {
      await ed.close();
    }
  });

  test(`in the ${target} messages about a file that cannot be shown right leave the stage where it was`, opts, async () => {
    const dir = tempDir();
    const clip = quadrantClip(join(dir, "cuadrantes.mp4"));
    const text = join(dir, "notas.mp4");
    writeFileSync(text, "Esto es texto, no un vídeo.\n".repeat(50));
    const changing = sizeChangeClip(join(dir, "cambia.mp4"));
    const ed = await openTarget(target, { dir, dialogs: [clip, text, changing] });
    const { page } = ed;
    const layout = () =>
      page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const rect = (id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        };
        return { frame: rect("resultFrame"), simulate: rect("safePreset"), page: window.innerWidth };
      });
    const shownMessage = (pattern) =>
      until(page, (p) => {
        const line = document.querySelector("#stageResult .frame-message");
        const shown = line && !line.hidden && line.classList.contains("error") && line.getBoundingClientRect().width > 0;
        return shown && new RegExp(p).test(line.textContent) ? line.textContent : null;
      }, pattern, { what: `the message /${pattern}/`, timeout: 30000 });
    const assertStill = (before, after, what) => {
      for (const part of ["frame", "simulate"]) {
        for (const k of ["x", "y", "width", "height"]) {
          assert.ok(Math.abs(after[part][k] - before[part][k]) <= 1, `${what}: ${part}.${k} ${before[part][k]} → ${after[part][k]}`);
        }
      }
      assert.ok(after.simulate.x + after.simulate.width <= after.page, `${what}: ${JSON.stringify(after)}`);
    };
    try {
      await openClip(page, clip);
      await page.click("#tabResult");
      let before = await layout();
      await page.click("#dropzone");
      await shownMessage(".");
      assertStill(before, await layout(), "a file that is not a video");

      // The layers stand on 1920×1080; past 3 s the picture is 1280×720.
      await openClip(page, changing);
      before = await layout();
      await page.evaluate(async () => (await import("/clock.js")).seekTo(4500, false));
      const message = await shownMessage("cambia de tamaño");
      assert.match(message, /de 1920×1080 a 1280×720/);
      assertStill(before, await layout(), "a picture that changes size");
    } finally {
      await ed.close();
    }
  });
}

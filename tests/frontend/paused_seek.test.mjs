// The result canvas while paused: every seek the user makes, and every
// pause after playing, shows the frame at the new position, composed,
// without pressing Play; in headless Chromium and in the desktop window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, scaled, tempDir, until, untilScreen } from "./support.mjs";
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

// The camera's corner over the gameplay: two layers of one source.
function layCameraOverGameplay(page) {
  return page.evaluate(async ([camera, box]) => {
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
  }, [CAMERA, CAMERA_BOX]);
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
      await layCameraOverGameplay(page);
      await page.evaluate(() => document.getElementById("tabResult").click());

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

// A clip whose every frame carries its own number, readable exactly from any
// part of the picture that holds 5×5 of its 16-pixel cells: cell (i, j) is
// white when bit (i + 3j) mod 10 of the frame number is set, and any 4×4
// cells hold all ten bits.
const CELL = 16;
const CODE = { width: 640, height: 360 };

function frameCodeClip(path, seconds) {
  const cells = `${CODE.width / CELL}x${Math.ceil(CODE.height / CELL)}`;
  const picture = [
    `nullsrc=s=${cells}:r=${FPS}:d=${seconds}`,
    "geq=lum='16+219*bitand(floor(N/pow(2\\,mod(X+3*Y\\,10)))\\,1)':cb=128:cr=128",
    `scale=${CODE.width}:${Math.ceil(CODE.height / CELL) * CELL}:flags=neighbor`,
    `crop=${CODE.width}:${CODE.height}:0:0`,
    "format=yuv420p",
  ].join(",");
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-c:a", "aac", "-shortest", path,
  ]);
  return path;
}

// The frame number a picture shows through some views of the clip: each
// view a region of the clip (`src`, clip pixels) drawn into `place` (picture
// pixels), with the parts of it that other views cover (`covered`) left out.
// Null when the cells disagree, as over a black or half-drawn picture.
function readFrameNumber(pic, views) {
  const votes = Array.from({ length: 10 }, () => [0, 0]);
  const luma = (x, y) => {
    let sum = 0;
    for (let dy = -1; dy <= 1; dy += 1) {
      for (let dx = -1; dx <= 1; dx += 1) {
        const i = ((y + dy) * pic.width + (x + dx)) * 3;
        sum += 0.299 * pic.rgb[i] + 0.587 * pic.rgb[i + 1] + 0.114 * pic.rgb[i + 2];
      }
    }
    return sum / 9;
  };
  const inside = (r, x, y) => x >= r.x - 2 && x < r.x + r.width + 2 && y >= r.y - 2 && y < r.y + r.height + 2;
  for (const { src, place, covered = [] } of views) {
    const kx = place.width / src.width;
    const ky = place.height / src.height;
    if (kx * CELL < 4 || ky * CELL < 4) continue;
    for (let j = 0; (j + 1) * CELL <= CODE.height; j += 1) {
      for (let i = 0; (i + 1) * CELL <= CODE.width; i += 1) {
        if (i * CELL < src.x || j * CELL < src.y || (i + 1) * CELL > src.x + src.width || (j + 1) * CELL > src.y + src.height) continue;
        const x = Math.round(place.x + ((i + 0.5) * CELL - src.x) * kx);
        const y = Math.round(place.y + ((j + 0.5) * CELL - src.y) * ky);
        if (x < 1 || y < 1 || x >= pic.width - 1 || y >= pic.height - 1 || covered.some((r) => inside(r, x, y))) continue;
        votes[(i + 3 * j) % 10][luma(x, y) > 128 ? 1 : 0] += 1;
      }
    }
  }
  let n = 0;
  for (let bit = 0; bit < 10; bit += 1) {
    const [off, on] = votes[bit];
    if (off + on === 0 || Math.min(off, on) > (off + on) / 10) return null;
    if (on > off) n |= 1 << bit;
  }
  return n;
}

// The result canvas's video layers at the clock's instant, as views in
// canvas pixels: the page's own placement, bottom layer first.
function canvasViews(page) {
  return page.evaluate(async () => {
    const { state } = await import("/state.js");
    const { clockMs } = await import("/clock.js");
    const { placement, coverSource } = await import("/preview.js");
    const t = clockMs();
    const views = [];
    for (const track of state.project.tracks) {
      if (track.visible === false) continue;
      for (const item of track.items) {
        if (!(item.start_ms <= t && t < item.start_ms + item.duration_ms) || item.kind.type !== "video") continue;
        const place = placement(item.source_rect, item.dest, item.fit);
        views.push({ src: coverSource(item.source_rect, place), place });
      }
    }
    return views.map((v, k) => ({ ...v, covered: views.slice(k + 1).map((w) => w.place) }));
  });
}

function scaleViews(views, kx, ky) {
  const r = (q) => ({ x: q.x * kx, y: q.y * ky, width: q.width * kx, height: q.height * ky });
  return views.map((v) => ({ src: v.src, place: r(v.place), covered: v.covered.map(r) }));
}

// The smallest vertical size: every cell of the code still reads, and the
// three exports of each target take under half the encoding of 1080p.
const OUTPUT = { label: "720p vertical · 720×1280", width: 720, height: 1280 };

// The frame number the exported file shows at a time of the final video.
function exportedFrame(file, finalMs, views) {
  const index = Math.floor((finalMs * FPS) / 1000 + 1e-6);
  const rgb = execFileSync("ffmpeg", [
    "-v", "error", "-i", file, "-vf", `select=eq(n\\,${index})`, "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-",
  ], { maxBuffer: 64 << 20 });
  return readFrameNumber({ width: OUTPUT.width, height: OUTPUT.height, rgb },
    scaleViews(views, OUTPUT.width / 1080, OUTPUT.height / 1920));
}

// What the screen shows on a stage: the result canvas through the layers,
// the source stage's player whole.
async function shownFrame(page, stage, views) {
  const rect = await page.evaluate((s) => {
    for (const id of ["destBoxes", "safeArea", "captionLayer", "sourceBoxes"]) document.getElementById(id).style.visibility = "hidden";
    const r = document.getElementById(s === "result" ? "resultCanvas" : "preview").getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, stage);
  const pic = await page.grab(rect);
  if (stage === "result") return readFrameNumber(pic, scaleViews(views, pic.width / 1080, pic.height / 1920));
  return readFrameNumber(pic, [{ src: { x: 0, y: 0, ...CODE }, place: { x: 0, y: 0, width: pic.width, height: pic.height } }]);
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(420000) };
  test(`in the ${target}, after playing to the end and after a speed change and across items, a paused seek shows the exported frame on both stages`, opts, async () => {
    const dir = tempDir();
    const seconds = 12;
    const clip = frameCodeClip(join(dir, "contador.mp4"), seconds);
    const outs = [join(dir, "montaje.mp4"), join(dir, "rapido.mp4"), join(dir, "partes.mp4")];
    const ed = await openTarget(target, { dir, dialogs: [clip, ...outs] });
    const { page } = ed;
    const stage = (s) => page.click(s === "result" ? "#tabResult" : "#tabSource");
    const trimClick = async (fraction) => {
      const width = await page.evaluate(() => document.getElementById("trimTrack").getBoundingClientRect().width);
      await page.clickAt("#trimTrack", Math.round(width * fraction), 6);
    };
    const exportNow = async (out) => {
      const answer = await page.evaluate(async () => {
        const { bridge } = await import("/bridge.js");
        return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
      });
      assert.equal(answer, out);
    };
    // Both stages, each given time to show the frame the export has at the
    // clock's instant; what they kept showing goes into the failure.
    const checkBoth = async (file, what) => {
      const { t, final } = await page.evaluate(async () => {
        const { clockMs, toFinalTime } = await import("/clock.js");
        return { t: clockMs(), final: toFinalTime(clockMs()) };
      });
      const views = await canvasViews(page);
      const wanted = exportedFrame(file, final, views);
      assert.notEqual(wanted, null, `${what}: the export's frame at ${final} ms is unreadable through ${JSON.stringify(views)}`);
      for (const s of ["result", "source"]) {
        await stage(s);
        const shown = await untilScreen(() => shownFrame(page, s, views), (n) => n !== null && Math.abs(n - wanted) <= 1);
        const player = await page.evaluate(() => {
          const v = document.getElementById("preview");
          return `${v.currentTime} s${v.seeking ? ", seeking" : ""}${v.paused ? "" : ", playing"}${v.ended ? ", ended" : ""}`;
        });
        assert.ok(shown !== null && Math.abs(shown - wanted) <= 1,
          `${what}, ${s} stage at ${t} ms (player at ${player}): shows frame ${shown}, the export ${wanted}`);
      }
      await stage("result");
    };
    // Near the end the play may be over before a look sees it playing: what
    // counts is the clock stopped at the end of its last run.
    const playToEnd = async () => {
      await page.click("#playBtn");
      await until(page, async () => {
        const { clock } = (await import("/state.js")).state;
        return !clock.playing && clock.runs.length > 0 && clock.tMs >= clock.runs.at(-1).tEnd;
      }, null, { what: "the end", timeout: 60000 })
        .catch(async (err) => {
          const seen = await page.evaluate(async () => {
            const { clock } = (await import("/state.js")).state;
            const v = document.getElementById("preview");
            return { tMs: clock.tMs, runIndex: clock.runIndex, runs: clock.runs, time: v.currentTime, ended: v.ended,
              paused: v.paused, seeking: v.seeking };
          });
          throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
        });
    };
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p && document.getElementById("preview").readyState >= 2,
        clip, { what: "the clip", timeout: 30000 });
      await page.click('.rail-tab[data-section="encuadre"]');
      await until(page, () => !document.getElementById("templateSelect").disabled, null, { what: "the templates", timeout: 30000 });
      await page.select("#templateSelect", "Cámara arriba, gameplay abajo");
      // The clip may open with a layout of two tracks already: the template's
      // own is the one with the camera on top.
      await page.click("#applyTemplateBtn");
      await until(page, async () => {
        const { tracks } = (await import("/state.js")).state.project;
        return tracks.length === 2 && tracks.some((t) => t.items[0]?.dest.y === 0 && t.items[0].dest.height < 1920);
      }, null, { what: "the template", timeout: 60000 });
      await page.click('.rail-tab[data-section="exportar"]');
      await page.select("#outputSize", OUTPUT.label);
      await until(page, (id) => document.getElementById("outputSize").value === id, "720p", { what: "the output size" });
      await exportNow(outs[0]);
      await stage("result");

      // Near the end, played to the end, then back to 8.7 of 30.
      await trimClick(29 / 30);
      await playToEnd();
      await trimClick(8.7 / 30);
      await checkBoth(outs[0], "after the end");

      // Every item sped up until it takes the clip up to its last frame.
      await page.evaluate(async () => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        for (const track of state.project.tracks) {
          for (const item of track.items) {
            item.speed = 1.25;
            item.duration_ms = Math.round(state.durationMs / 1.25);
          }
        }
        renderAll({ montageChanged: true });
      });
      await exportNow(outs[1]);
      // Played from the middle of the clip to the end of its file.
      await trimClick(0.5);
      await playToEnd();
      await trimClick(0.79);
      await checkBoth(outs[1], "sped up, before the end");
      await trimClick(0.2);
      await checkBoth(outs[1], "sped up, back near the start");

      // Two items on each track: the first sped up, the second at its own
      // speed after a jump in the clip; paused seeks go across and back.
      await page.evaluate(async () => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        for (const track of state.project.tracks) {
          const [item] = track.items;
          const second = structuredClone(item);
          Object.assign(item, { speed: 1.25, duration_ms: 4000 });
          Object.assign(second, { id: `${item.id}-b`, start_ms: 4000, duration_ms: 5000, speed: 1 });
          second.kind.source_in_ms = 7000;
          track.items.push(second);
        }
        renderAll({ montageChanged: true });
      });
      await exportNow(outs[2]);
      for (const [fraction, what] of [[0.6, "second item"], [0.15, "back in the first"], [0.45, "across again"]]) {
        await trimClick(fraction);
        await checkBoth(outs[2], `two items, ${what}`);
      }
    } finally {
      await ed.close();
    }
  });
}

// Play lengths between the pauses, varied so that the pauses fall at every
// phase of the frames and of the worker's drawing.
const PLAYS_MS = [1300, 450, 1700, 700, 2100, 350, 1000, 1500, 550, 1200, 850, 400];
// Each play is measured on the page's clock from where it started, and the
// press on Pausa comes some time after that on a busy machine. A play that
// would leave less than this room before the clip's end starts again near
// the clip's start instead, wherever the plays before it really ran to. The
// loop is on as well: a press later still pauses inside the clip, past its
// jump back to the start, never on its end, where no layer is shown.
const PLAY_CLIP_S = 10;
const PAUSE_ROOM_MS = 3000;
const RESTART_FRACTION = 0.03;

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(300000) };
  test(`in the ${target}, after each pause every layer of both stages shows the frame at the playhead, where the clock was`, opts, async () => {
    const dir = tempDir();
    const clip = frameCodeClip(join(dir, "contador.mp4"), PLAY_CLIP_S);
    const ed = await openTarget(target, { dir, dialogs: [clip] });
    const { page } = ed;
    const pauses = [];
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p && document.getElementById("preview").readyState >= 2,
        clip, { what: "the clip", timeout: 30000 });
      await layCameraOverGameplay(page);
      // The clock's instant as the press on Pausa finds it, before the page's own handler.
      await page.evaluate(async () => {
        const { state } = await import("/state.js");
        document.addEventListener("click", (e) => {
          if (e.target.id === "pauseBtn") window.__clockAtPause = state.clock.tMs;
        }, true);
      });
      await page.click("#tabResult");
      await page.click("#loopBtn");
      const views = await canvasViews(page);
      // Each layer read alone: on the result stage through its own place, on
      // the source stage through its region of the player's picture.
      const readLayers = async (s) => {
        const rect = await page.evaluate((id) => {
          for (const box of ["destBoxes", "safeArea", "captionLayer", "sourceBoxes"]) document.getElementById(box).style.visibility = "hidden";
          const r = document.getElementById(id).getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        }, s === "result" ? "resultCanvas" : "preview");
        const pic = await page.grab(rect);
        if (s === "result") return scaleViews(views, pic.width / 1080, pic.height / 1920).map((v) => readFrameNumber(pic, [v]));
        const k = pic.width / CODE.width;
        return views.map((v) => readFrameNumber(pic, [{
          src: v.src, place: { x: v.src.x * k, y: v.src.y * k, width: v.src.width * k, height: v.src.height * k },
        }]));
      };
      const clock = () => page.evaluate(async () => {
        const { state } = await import("/state.js");
        return { tMs: state.clock.tMs, durationMs: state.durationMs };
      });
      for (const [i, playMs] of PLAYS_MS.entries()) {
        let { tMs: from, durationMs } = await clock();
        if (from + playMs + PAUSE_ROOM_MS > durationMs) {
          const width = await page.evaluate(() => document.getElementById("trimTrack").getBoundingClientRect().width);
          await page.clickAt("#trimTrack", Math.round(width * RESTART_FRACTION), 6);
          await until(page, async (before) => {
            const { state } = await import("/state.js");
            const v = document.getElementById("preview");
            return state.clock.tMs < before && !v.seeking && v.readyState >= 2;
          }, from, { what: `the start of play ${i + 1}`, timeout: 30000 });
          from = (await clock()).tMs;
        }
        await page.click("#playBtn");
        await until(page, async ([t0, ms]) => {
          const { clock: c } = (await import("/state.js")).state;
          return c.playing && !document.getElementById("preview").paused && c.tMs >= t0 + ms;
        }, [from, playMs], { what: `play ${i + 1} from ${from} ms`, timeout: 30000 });
        await page.click("#pauseBtn");
        await until(page, () => {
          const v = document.getElementById("preview");
          return !v.seeking && v.paused && v.readyState >= 2 && document.getElementById("playBtn").getAttribute("aria-pressed") === "false";
        }, null, { what: `pause ${i + 1}`, timeout: 30000 });
        const { atPress, t } = await page.evaluate(async () => ({
          atPress: window.__clockAtPause, t: (await import("/state.js")).state.clock.tMs,
        }));
        // With neither cut nor speed, the export's frame at an instant is the
        // clip's frame there (the test above reads it off real exports).
        const wanted = Math.floor((t * FPS) / 1000 + 1e-6);
        const seen = {};
        for (const s of ["result", "source"]) {
          if (s === "source") await page.click("#tabSource");
          // A stage may take a moment to show the landed frame; a wrong frame
          // that stays is what fails.
          const layers = await untilScreen(() => readLayers(s), (read) => read.every((n) => n !== null && Math.abs(n - wanted) <= 1));
          seen[s] = layers.map((n) => (n === null ? null : n - wanted));
        }
        await page.click("#tabResult");
        const player = await page.evaluate(() => document.getElementById("preview").currentTime);
        pauses.push({ from, atPress, t, wanted, player, ...seen });
      }
      // Every pause is seen before any fails: the figures go into the log.
      console.log(target, "after each pause, frames off the playhead's (camera, gameplay):",
        JSON.stringify(pauses.map((p) => ({ t: Math.round(p.t * 10) / 10, player: Math.round(p.player * 1e4 - p.t * 10) / 10, moved: p.t - p.atPress, result: p.result, source: p.source }))));
      for (const [i, p] of pauses.entries()) {
        const what = `pause ${i + 1} at ${p.t} ms, played from ${p.from} ms (frame ${p.wanted}, player at ${p.player} s)`;
        assert.ok(Math.abs(p.t - p.atPress) <= 1, `${what}: the playhead moved from ${p.atPress} ms`);
        for (const s of ["result", "source"]) {
          assert.ok(p[s].every((d) => d !== null && Math.abs(d) <= 1),
            `${what}: the ${s} stage's layers (camera, gameplay) are off by ${JSON.stringify(p[s])} frames`);
        }
      }
    } finally {
      await ed.close();
    }
  });
}

// What the user sees paused is where "Cortar aquí" cuts: with the part
// before the cut removed, the export begins with the very frame the stages
// showed, not one later. Once paused on a frame's own start (where a hair
// before would show the frame before), once after playing.
for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(300000) };
  test(`in the ${target}, the frame shown paused at a cut is the first frame the export keeps after it`, opts, async () => {
    const dir = tempDir();
    const clip = frameCodeClip(join(dir, "contador.mp4"), 8);
    const outs = [join(dir, "en-frontera.mp4"), join(dir, "tras-pausa.mp4")];
    const ed = await openTarget(target, { dir, dialogs: [clip, ...outs] });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p && document.getElementById("preview").readyState >= 2,
        clip, { what: "the clip", timeout: 30000 });
      await layCameraOverGameplay(page);
      await page.click('.rail-tab[data-section="exportar"]');
      await page.select("#outputSize", OUTPUT.label);
      await until(page, (id) => document.getElementById("outputSize").value === id, "720p", { what: "the output size" });
      await page.click("#tabResult");
      const settled = () => until(page, () => {
        const v = document.getElementById("preview");
        return !v.seeking && v.paused && v.readyState >= 2 && document.getElementById("playBtn").getAttribute("aria-pressed") === "false";
      }, null, { what: "the pause", timeout: 30000 });
      // The frame both stages show, once they agree and hold it.
      const shown = async (what) => {
        const views = await canvasViews(page);
        let seen = [];
        for (const end = Date.now() + scaled(5000); ; await new Promise((r) => setTimeout(r, 150))) {
          seen = [];
          for (const s of ["result", "source"]) {
            await page.click(s === "result" ? "#tabResult" : "#tabSource");
            seen.push(await shownFrame(page, s, views));
          }
          if ((seen[0] !== null && seen[0] === seen[1]) || Date.now() > end) break;
        }
        await page.click("#tabResult");
        assert.ok(seen[0] !== null && seen[0] === seen[1], `${what}: the stages show ${JSON.stringify(seen)}`);
        return { frame: seen[0], views };
      };
      // Cut at the playhead, remove what lies before it, export.
      const cutAndExport = async (out) => {
        await page.click("#splitBtn");
        await until(page, async () => (await import("/state.js")).state.project.tracks.every((t) => t.items.length === 2),
          null, { what: "the cut", timeout: 30000 });
        await page.evaluate(async () => {
          const { state } = await import("/state.js");
          const [first, ...others] = state.project.tracks.map((t) => t.items[0].id);
          state.selectedId = first;
          state.alsoSelected = others;
          await (await import("/timeline.js")).deleteSelectedItem();
        });
        const answer = await page.evaluate(async () => {
          const { bridge } = await import("/bridge.js");
          return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
        });
        assert.equal(answer, out);
      };

      // Paused on frame 42's own start, 1400 ms, as a pause after playing leaves it.
      await page.evaluate(async () => {
        const { state } = await import("/state.js");
        Object.assign(state.clock, { playing: true, tMs: 1400 });
        document.getElementById("pauseBtn").click();
      });
      await settled();
      const atStart = await shown("on a frame's start");
      assert.equal(atStart.frame, 42, "on a frame's start the stages show the frame that starts there");
      await cutAndExport(outs[0]);
      assert.equal(exportedFrame(outs[0], 0, atStart.views), atStart.frame, "the export after a cut on a frame's start");

      const from = await page.evaluate(async () => (await import("/state.js")).state.clock.tMs);
      await page.click("#playBtn");
      await until(page, async (t0) => (await import("/state.js")).state.clock.tMs > t0 + 900, from, { what: "the play", timeout: 30000 });
      await page.click("#pauseBtn");
      await settled();
      const paused = await shown("after playing");
      await cutAndExport(outs[1]);
      assert.equal(exportedFrame(outs[1], 0, paused.views), paused.frame, "the export after a cut where playing stopped");
      assert.deepEqual(ed.errors ?? [], []);
    } finally {
      await ed.close();
    }
  });
}

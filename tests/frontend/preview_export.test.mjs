// The result canvas against the exported MP4: one montage, one instant,
// drawn by the page and encoded by the export, compared pixel by pixel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, openEditor, scaled, skipReason, tempDir, until, untilScreen } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(120000) };

// Both pictures go through the same FFmpeg reduction before they are
// compared, so the comparison weighs placement and content, not the
// resampling kernels of Chromium and swscale at sharp edges.
const W = 270;
const H = 480;
// Mean absolute difference per channel (0-255) that the page's frame may
// have from the exported one, over the whole frame and within every box.
// Real agreement stays under 8 (encoding, chroma subsampling and the two
// scalers' edges); a box 24 px off gives over 25 in that box.
const THRESHOLD = 10;

function rgb(input, inputArgs = []) {
  return execFileSync("ffmpeg", [
    "-v", "error", ...inputArgs, "-i", input,
    "-vf", `scale=${W}:${H}:flags=area,format=rgb24`, "-frames:v", "1", "-f", "rawvideo", "-",
  ], { maxBuffer: 64 << 20 });
}

// Mean absolute difference per channel over a region (whole picture by default).
function mad(a, b, { x = 0, y = 0, width = W, height = H } = {}) {
  assert.equal(a.length, W * H * 3);
  assert.equal(b.length, W * H * 3);
  let sum = 0;
  for (let r = y; r < y + height; r += 1) {
    for (let c = x; c < x + width; c += 1) {
      const i = (r * W + c) * 3;
      sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
    }
  }
  return sum / (width * height * 3);
}

// The canvas as the page drew it, through PNG (lossless) into raw RGB.
async function canvasPixels(page, dir, name) {
  const url = await page.evaluate(() => document.getElementById("resultCanvas").toDataURL("image/png"));
  const png = join(dir, `${name}.png`);
  writeFileSync(png, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
  return rgb(png);
}

function exportedFrame(mp4, n) {
  return execFileSync("ffmpeg", [
    "-v", "error", "-i", mp4, "-vf", `select=eq(n\\,${n}),scale=${W}:${H}:flags=area,format=rgb24`,
    "-frames:v", "1", "-f", "rawvideo", "-",
  ], { maxBuffer: 64 << 20 });
}

async function drawAt(page, tMs) {
  await page.evaluate(async (t) => (await import("/clock.js")).seekTo(t, false), tMs);
  await until(page, () => {
    const v = document.getElementById("preview");
    return !v.seeking && v.readyState >= 2;
  }, null, { what: "the seek" });
  // One more frame so the decoded picture is the one at the new position.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(async () => (await import("/preview.js")).drawComposition((await import("/clock.js")).clockMs()));
}

test("the preview draws the exported frame: video cover, a second video box and a contained image", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "fuente.mp4"), { seconds: 2, picture: "testsrc" });
  const image = join(dir, "barras.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "smptehdbars=size=320x240", "-frames:v", "1", image]);
  const out = join(dir, "montaje.mp4");
  const ed = await openEditor({ dir, dialogs: [clip, image, out] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await page.evaluate(async () => {
      // The page may show only files the user picked.
      const { bridge } = await import("/bridge.js");
      const img = await bridge.invoke("pick_image");
      const { state } = await import("/state.js");
      const { renderAll } = await import("/clock.js");
      state.imageSources = [img];
      state.project.tracks.push({
        visible: true,
        items: [{
          id: "barras", kind: { type: "image", source_id: img }, start_ms: 0, duration_ms: state.durationMs,
          dest: { x: 140, y: 180, width: 801, height: 500 }, fit: "contain",
        }],
      });
      renderAll({ montageChanged: true });
      document.getElementById("tabResult").click();
    });
    await until(page, async (img) => (await import("/preview.js")).imageFor(img) !== null, image, { what: "the image" });

    // An instant inside frame 37 of 30 fps (1233.3 to 1266.7 ms).
    const FRAME = 37;
    const T = 1250;
    await drawAt(page, T);
    const preview = await canvasPixels(page, dir, "preview");

    const answer = await page.evaluate(async () => {
      const { bridge } = await import("/bridge.js");
      const { state } = await import("/state.js");
      return bridge.invoke("export_project", {
        request: {
          source_path: state.sourcePath,
          image_sources: state.imageSources,
          project: state.project,
          segments: state.segments.map((s) => ({ start_ms: s.startMs, end_ms: s.endMs })),
          audio_tracks: [],
          normalize: false,
          fps: 30,
          quality: 18,
        },
      });
    });
    assert.equal(answer, out);
    const exported = exportedFrame(out, FRAME);

    // The whole frame and each layer's box, in reduced pixels.
    const regions = {
      whole: {},
      camara: { x: 78, y: 330, width: 114, height: 85 },
      "barras": { x: 35, y: 45, width: 200, height: 125 },
    };
    const diffs = (pic) => Object.fromEntries(Object.entries(regions).map(([k, r]) => [k, mad(pic, exported, r)]));
    const agree = diffs(preview);
    for (const [k, d] of Object.entries(agree)) assert.ok(d < THRESHOLD, `${k}: ${d.toFixed(2)} ${JSON.stringify(agree)}`);

    // Playing, the canvas is drawn at the size it is shown with and the video
    // layers are scaled by a worker: the picture is still the exported one.
    const size = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      state.clock.playing = true;
      try {
        await (await import("/preview.js")).drawPlaying((await import("/clock.js")).clockMs());
      } finally {
        state.clock.playing = false;
      }
      const c = document.getElementById("resultCanvas");
      return [c.width, c.height];
    });
    assert.ok(size[0] < 1080 && Math.abs(size[1] / size[0] - 1920 / 1080) < 0.01, String(size));
    assert.equal(page.workers().length, 1);
    const playing = diffs(await canvasPixels(page, dir, "reproduciendo"));
    for (const [k, d] of Object.entries(playing)) assert.ok(d < THRESHOLD, `playing ${k}: ${d.toFixed(2)} ${JSON.stringify(playing)}`);

    // The same montage with the camera box 24 px to the right in the page
    // only: the measure sees a wrong layout.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      state.project.tracks[1].items[0].dest.x += 24;
    });
    await drawAt(page, T);
    const shifted = diffs(await canvasPixels(page, dir, "desplazado"));
    assert.ok(shifted.camara > 2 * THRESHOLD, JSON.stringify(shifted));

    // Playing draws each picture once: the same video frame with the same
    // items draws nothing, an edit of a drawn item or a new frame draws again.
    const counts = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const { clockMs, seekTo } = await import("/clock.js");
      const { drawPlaying, canvasContext } = await import("/preview.js");
      const video = document.getElementById("preview");
      const ctx = canvasContext();
      const fill = ctx.fillRect;
      let pictures = 0;
      ctx.fillRect = function (...args) {
        pictures += 1;
        return fill.apply(this, args);
      };
      const seen = [];
      state.clock.playing = true;
      try {
        for (const step of ["first", "same", "edit", "same", "frame", "same"]) {
          if (step === "edit") state.project.tracks[1].items[0].dest.y += 10;
          if (step === "frame") {
            seekTo(1500, false);
            while (video.seeking || video.readyState < 2) await new Promise((r) => setTimeout(r, 20));
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          }
          await drawPlaying(clockMs());
          seen.push(pictures);
        }
      } finally {
        state.clock.playing = false;
        ctx.fillRect = fill;
      }
      return seen;
    });
    assert.deepEqual(counts, [1, 1, 2, 2, 3, 3]);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("with captions on, the caption band the page shows is the one the export burns", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "negro.mp4"), { seconds: 3, picture: "color" });
  const out = join(dir, "subtitulado.mp4");
  // Tall enough for the result frame's largest size on screen.
  const ed = await openEditor({ dir, dialogs: [clip, out], viewport: { width: 1280, height: 1100 } });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await until(page, async () => (await import("/state.js")).state.captionStyle, null, { what: "the caption style" });
    // The default style and rhythm: one cue, too wide for one line of the frame.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const { panels } = await import("/panels.js");
      state.transcriptionWords = [
        { text: "hola", start_ms: 0, end_ms: 400 },
        { text: "a", start_ms: 400, end_ms: 600 },
        { text: "todos,", start_ms: 600, end_ms: 1000 },
        { text: "bienvenidos", start_ms: 1000, end_ms: 2400 },
      ];
      panels.rebuildCues();
      panels.captionControls();
      const box = document.getElementById("optCaptions");
      box.checked = true;
      box.dispatchEvent(new Event("change", { bubbles: true }));
      document.getElementById("tabResult").click();
    });
    // Frame 45 of 30 fps runs from 1500 to 1533 ms; the last word is spoken.
    const FRAME = 45;
    await drawAt(page, 1510);
    await page.evaluate(async () => (await import("/clock.js")).renderAll());
    assert.equal(await page.evaluate(() => document.querySelectorAll("#captionLayer .word").length), 4);
    await page.evaluate(() => {
      for (const id of ["destBoxes", "safeArea"]) document.getElementById(id).style.visibility = "hidden";
    });

    const answer = await page.evaluate(async () => {
      const { bridge } = await import("/bridge.js");
      return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
    });
    assert.equal(answer, out);
    const exported = exportedFrame(out, FRAME);
    // The band the two lines take above the default bottom margin.
    const band = { x: 0, y: 290, width: W, height: 100 };
    const lit = (pic) => {
      let n = 0;
      for (let r = band.y; r < band.y + band.height; r += 1) for (let c = 0; c < W; c += 1) n += pic[(r * W + c) * 3] > 128;
      return n;
    };
    // The screen, once it shows what the page laid out.
    const shot = join(dir, "subtitulos.png");
    const preview = await untilScreen(async () => {
      await page.locator("#resultFrame").screenshot({ path: shot });
      return rgb(shot);
    }, (pic) => lit(pic) > 200 && mad(pic, exported, band) < THRESHOLD);
    assert.ok(lit(exported) > 200 && lit(preview) > 200, `lit: export ${lit(exported)}, page ${lit(preview)}`);
    const d = mad(preview, exported, band);
    assert.ok(d < THRESHOLD, `caption band: ${d.toFixed(2)}`);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// Where white (a title's fill) lies in a box, column by column: the top and
// bottom row lit in each column, -1 where none is.
function profile(lit, width, height) {
  const top = new Array(width).fill(-1);
  const bottom = new Array(width).fill(-1);
  for (let x = 0; x < width; x += 1) {
    for (let y = 0; y < height; y += 1) {
      if (!lit(x, y)) continue;
      if (top[x] < 0) top[x] = y;
      bottom[x] = y;
    }
  }
  const cols = top.flatMap((t, x) => (t < 0 ? [] : [x]));
  const rows = (from, to) => {
    let t = height;
    let b = -1;
    for (let x = Math.max(from, 0); x < Math.min(to, width); x += 1) {
      if (top[x] < 0) continue;
      t = Math.min(t, top[x]);
      b = Math.max(b, bottom[x]);
    }
    return b < 0 ? 0 : b - t + 1;
  };
  return { first: cols[0] ?? -1, last: cols.at(-1) ?? -1, top: Math.min(...top.filter((t) => t >= 0)), rows };
}

// A title wider than its box: the page squeezes it onto one line, and so
// must the file. Its first and last letters (tall) stand inside the box at
// its two ends in both, the dots between them in the middle.
for (const target of TARGETS) {
  const topts = { skip: targetSkipReason(target) ?? false, timeout: scaled(180000) };
  test(`in the ${target} a title wider than its box exports as the preview shows it`, topts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "negro.mp4"), { seconds: 2, picture: "color" });
    const out = join(dir, "rotulo.mp4");
    const font = execFileSync("fc-match", ["-f", "%{file}", "DejaVu Sans:bold"]).toString();
    const ed = await openTarget(target, { dir, dialogs: [clip, out] });
    const { page } = ed;
    const box = { x: 140, y: 1500, width: 800, height: 200 };
    const text = `W${".".repeat(60)}W`;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      // Over a black clip white is the title's fill alone. The page draws
      // it without the video, so that no picture of another origin is read
      // back from the canvas.
      const drawn = await page.evaluate(async ([box, text, font]) => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        for (const t of state.project.tracks) t.visible = false;
        state.project.tracks.push({
          visible: true,
          items: [{
            id: "texto_largo", kind: { type: "text", content: text, font_path: font, font_size: 96, color_rgb: 0xffffff },
            start_ms: 0, duration_ms: state.durationMs, dest: box,
          }],
        });
        renderAll({ montageChanged: true });
        document.getElementById("tabResult").click();
        (await import("/preview.js")).drawComposition(500);
        const c = document.getElementById("resultCanvas");
        const k = c.width / 1080;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        const lit = [];
        for (let y = 0; y < box.height; y += 1) {
          for (let x = 0; x < box.width; x += 1) {
            const i = (Math.floor((box.y + y + 0.5) * k) * c.width + Math.floor((box.x + x + 0.5) * k)) * 4;
            if (data[i] > 160 && data[i + 1] > 160 && data[i + 2] > 160) lit.push(y * box.width + x);
          }
        }
        for (const t of state.project.tracks) t.visible = true;
        renderAll({ montageChanged: true });
        return lit;
      }, [box, text, font]);
      const shown = new Set(drawn);
      const preview = profile((x, y) => shown.has(y * box.width + x), box.width, box.height);

      const answer = await page.evaluate(async () => {
        const { bridge } = await import("/bridge.js");
        return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
      });
      assert.equal(answer, out);
      const grey = execFileSync("ffmpeg", [
        "-v", "error", "-ss", "0.5", "-i", out, "-frames:v", "1",
        "-vf", `crop=${box.width}:${box.height}:${box.x}:${box.y},format=gray`, "-f", "rawvideo", "-",
      ], { maxBuffer: 64 << 20 });
      const exported = profile((x, y) => grey[y * box.width + x] > 160, box.width, box.height);

      const seen = JSON.stringify({ preview: { ...preview, rows: undefined }, exported: { ...exported, rows: undefined } });
      for (const p of [preview, exported]) {
        assert.ok(p.first >= 0 && p.first <= 12 && p.last >= box.width - 13 && p.last < box.width, seen);
        assert.ok(p.rows(p.first, p.first + 20) > 50 && p.rows(p.last - 19, p.last + 1) > 50, seen);
        assert.ok(p.rows(200, 600) < 25, seen);
      }
      // The same region: its edges within a few pixels; its top within the
      // few more that the page's middle baseline and drawtext's centring of
      // the text's height set apart for every title, squeezed or not.
      for (const [key, within] of [["first", 4], ["last", 4], ["top", 14]]) {
        assert.ok(Math.abs(preview[key] - exported[key]) <= within, `${key}: ${seen}`);
      }
    } finally {
      await ed.close();
    }
  });
}

// Titles in the fonts the title editor offers (DejaVu Serif and the first
// in the list): each previews in its own typeface, as wide as the export
// draws it. A font whose file cannot be read keeps the generic family.
for (const target of TARGETS) {
  const topts = { skip: targetSkipReason(target) ?? false, timeout: scaled(180000) };
  test(`in the ${target} a title previews in its font as wide as it exports`, topts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "negro.mp4"), { seconds: 2, picture: "color" });
    const out = join(dir, "fuentes.mp4");
    const ed = await openTarget(target, { dir, dialogs: [clip, out] });
    const { page } = ed;
    // One box per font, far enough apart that no outline reaches the next.
    const boxes = [0, 1].map((k) => ({ x: 40, y: 300 + k * 500, width: 1000, height: 300 }));
    const missing = join(dir, "no-esta.ttf");
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      const fonts = await until(page, async () => {
        const { state } = await import("/state.js");
        return state.fonts.length ? state.fonts : null;
      }, null, { what: "the installed fonts", timeout: 30000 });
      const serif = fonts.find((f) => f.name === "DejaVu Serif");
      assert.ok(serif, JSON.stringify(fonts));
      const chosen = [serif.path, fonts[0].path];

      const drawn = await page.evaluate(async ([boxes, chosen, missing]) => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        const preview = await import("/preview.js");
        for (const t of state.project.tracks) t.visible = false;
        const title = (id, font, dest) => ({
          id, kind: { type: "text", content: "GG", font_path: font, font_size: 200, color_rgb: 0xffffff },
          start_ms: 0, duration_ms: state.durationMs, dest,
        });
        state.project.tracks.push({ visible: true, items: [title("serif", chosen[0], boxes[0])] });
        state.project.tracks.push({ visible: true, items: [title("primera", chosen[1], boxes[1])] });
        renderAll({ montageChanged: true });
        document.getElementById("tabResult").click();
        const families = await Promise.all([...chosen, missing].map((p) => preview.fontSettled(p)));
        const c = document.getElementById("resultCanvas");
        const k = c.width / 1080;
        // A title's fill: its width (first to last lit column) and its ink (lit pixels).
        const fill = (box) => {
          const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          let first = -1;
          let last = -1;
          let ink = 0;
          for (let x = 0; x < box.width; x += 1) {
            for (let y = 0; y < box.height; y += 1) {
              const i = (Math.floor((box.y + y + 0.5) * k) * c.width + Math.floor((box.x + x + 0.5) * k)) * 4;
              if (data[i] > 160 && data[i + 1] > 160 && data[i + 2] > 160) {
                if (first < 0) first = x;
                last = x;
                ink += 1;
              }
            }
          }
          return { width: first < 0 ? 0 : last - first + 1, ink };
        };
        // The second title in a font that failed: drawn all the same, in the generic family.
        const second = state.project.tracks.at(-1).items[0];
        second.kind.font_path = missing;
        preview.drawComposition(500);
        const generic = fill(boxes[1]);
        second.kind.font_path = chosen[1];
        preview.drawComposition(500);
        const widths = boxes.map(fill);
        for (const t of state.project.tracks) t.visible = true;
        renderAll({ montageChanged: true });
        return { families, widths, generic };
      }, [boxes, chosen, missing]);
      assert.deepEqual(drawn.families.slice(0, 2).map((f) => f.startsWith("clipfont")), [true, true], JSON.stringify(drawn));
      assert.equal(drawn.families[2], "sans-serif");
      assert.ok(drawn.generic.width > 0, JSON.stringify(drawn));

      const answer = await page.evaluate(async () => {
        const { bridge } = await import("/bridge.js");
        return bridge.invoke("export_project", { request: (await import("/export-panel.js")).exportRequest() });
      });
      assert.equal(answer, out);
      const exported = boxes.map((box) => {
        const grey = execFileSync("ffmpeg", [
          "-v", "error", "-ss", "0.5", "-i", out, "-frames:v", "1",
          "-vf", `crop=${box.width}:${box.height}:${box.x}:${box.y},format=gray`, "-f", "rawvideo", "-",
        ], { maxBuffer: 64 << 20 });
        const lit = (x, y) => grey[y * box.width + x] > 160;
        const p = profile(lit, box.width, box.height);
        let ink = 0;
        for (let i = 0; i < grey.length; i += 1) ink += grey[i] > 160;
        return { width: p.last - p.first + 1, ink };
      });
      const seen = JSON.stringify({ preview: drawn.widths, exported, generic: drawn.generic });
      for (let i = 0; i < boxes.length; i += 1) {
        assert.ok(exported[i].width > 100, seen);
        assert.ok(Math.abs(drawn.widths[i].width - exported[i].width) <= 0.1 * exported[i].width, seen);
        // Another typeface of the same width shows in its strokes: the
        // generic bold family inks about twice what these faces do.
        assert.ok(Math.abs(drawn.widths[i].ink - exported[i].ink) <= 0.15 * exported[i].ink, seen);
      }
    } finally {
      await ed.close();
    }
  });
}

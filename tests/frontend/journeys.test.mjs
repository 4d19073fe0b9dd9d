// The core journeys of a user, run the same way in headless Chromium
// (through `serve`) and in the desktop window (through WebKitGTK's
// WebDriver): start, open an MP4 and a WebM and see their frames, apply a
// template, cut a stretch on the trim bar, undo and redo, add a title,
// transcribe and see captions, export, save, reload and open the project.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeClip, scaled, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const STAND_INS = resolve(dirname(fileURLToPath(import.meta.url)), "../stand-ins");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const state = (page) => page.evaluate(async () => JSON.parse(JSON.stringify((await import("/state.js")).state)));
const loaded = (page, path) =>
  until(page, async (p) => {
    const { state: s } = await import("/state.js");
    const v = document.getElementById("preview");
    return s.sourcePath === p && s.durationMs > 0 && v.readyState >= 2 && !v.seeking;
  }, path, { what: `the clip ${path}`, timeout: 30000 });

// The video's current picture, drawn by the page itself: its mean level and
// whether the canvas stayed readable (the file reached the page as its own).
const picture = (page) =>
  page.evaluate(() => {
    const v = document.getElementById("preview");
    const c = document.createElement("canvas");
    c.width = 64;
    c.height = 36;
    const ctx = c.getContext("2d");
    ctx.drawImage(v, 0, 0, c.width, c.height);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
    return sum / ((d.length / 4) * 3);
  });

async function section(page, name) {
  await page.click(`.rail-tab[data-section="${name}"]`);
}

function installModel(dir) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit", "models", "whisper");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "ggml-base.bin"), Buffer.concat([Buffer.from("lmgg"), Buffer.alloc(60, 1)]));
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(300000) };
  test(`journeys in the ${target}: open, template, cut, undo, title, captions, export, save and reopen`, opts, async () => {
    const dir = tempDir();
    const mp4 = makeClip(join(dir, "uno.mp4"), { seconds: 4 });
    const webm = join(dir, "dos.webm");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4",
      "-f", "lavfi", "-i", "sine=duration=4", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
      "-c:a", "libopus", "-shortest", webm]);
    const out = join(dir, "montaje.mp4");
    const doc = join(dir, "montaje.cvtclip");
    installModel(dir);
    // The recogniser is the stand-in (ctest runs this file with the editor
    // that has none beside it); both targets' editors inherit this environment.
    process.env.PATH = `${STAND_INS}:${process.env.PATH}`;
    process.env.CVT_STANDIN_WORDS = JSON.stringify([[200, 700, " Hola"], [700, 1200, " desde"], [1200, 1900, " aquí"]]);

    const t0 = Date.now();
    const ed = await openTarget(target, { dir, dialogs: [mp4, webm, out, doc, doc] });
    const { page } = ed;
    try {
      // Start: the engine found FFmpeg.
      assert.match(await text(page, "engineState"), /FFmpeg listo/);

      // Open an MP4, then a WebM, through the picker; each shows its frame.
      for (const file of [mp4, webm]) {
        await page.click("#dropzone");
        await loaded(page, file);
        const level = await picture(page);
        assert.ok(level > 20, `${target}: ${file} shows a black picture (${level})`);
      }
      assert.ok(Math.abs((await state(page)).durationMs - 4000) < 50);

      // Playing, the result stage follows the video on its own.
      await page.click("#tabResult");
      // The canvas with the clock's instant, once playing at least 600 ms of
      // the clip away from `from`. On a loop: a slow machine never reaches
      // the clip's end, where the picture stands still, between two samples.
      const sample = (from) => until(page, async (t) => {
        const { clock } = (await import("/state.js")).state;
        if (!clock.playing || Math.abs(clock.tMs - t) < 600) return null;
        const c = document.getElementById("resultCanvas");
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4099) sum += d[i];
        return { sum, t: clock.tMs };
      }, from, { what: `the clock 600 ms from ${from} ms`, timeout: 30000 });
      await page.click("#loopBtn");
      await page.click("#playBtn");
      const earlier = await sample(0);
      const later = await sample(earlier.t);
      await page.click("#pauseBtn");
      await page.click("#loopBtn");
      assert.notEqual(later.sum, earlier.sum,
        `${target}: the result stage did not follow the playing video (${earlier.t} and ${later.t} ms)`);
      await page.click("#tabSource");

      // A template.
      await section(page, "encuadre");
      await until(page, () => !document.getElementById("templateSelect").disabled, null, { what: "the templates", timeout: 30000 });
      await page.select("#templateSelect", "Cámara arriba, gameplay abajo");
      await page.click("#applyTemplateBtn");
      await until(page, async () => {
        const { state: s } = await import("/state.js");
        return s.project.tracks.length === 2 && s.project.tracks[1].items[0]?.dest.y === 0;
      }, null, { what: "the template's layout", timeout: 30000 });

      // A stretch selected on the trim bar and cut.
      const width = await page.evaluate(() => document.getElementById("trimTrack").getBoundingClientRect().width);
      await page.drag("#trimTrack", width * 0.25, width * 0.5);
      await until(page, () => !document.getElementById("cutBtn").disabled, null, { what: "a selection", timeout: 30000 });
      await page.click("#cutBtn");
      await until(page, async () => (await import("/state.js")).state.segments.length === 2, null, { what: "the cut", timeout: 30000 });
      const cut = (await state(page)).segments;
      assert.ok(cut[0].endMs >= 900 && cut[0].endMs <= 1100, JSON.stringify(cut));
      assert.ok(cut[1].startMs >= 1900 && cut[1].startMs <= 2100, JSON.stringify(cut));

      // Undo and redo.
      await page.click("#undoBtn");
      await until(page, async () => (await import("/state.js")).state.segments.length === 1, null, { what: "the undo", timeout: 30000 });
      await page.click("#redoBtn");
      await until(page, async () => (await import("/state.js")).state.segments.length === 2, null, { what: "the redo", timeout: 30000 });

      // A title.
      await page.click("#addTitleBtn");
      await until(page, async () => (await import("/state.js")).state.project.tracks.some(
        (t) => t.items.some((i) => i.kind.type === "text")), null, { what: "the title", timeout: 30000 });

      // Captions from the recogniser stand-in, on the result stage.
      await section(page, "subtitulos");
      await until(page, () => document.getElementById("transcribeBtn").textContent === "Transcribir clip", null, { what: "the recogniser", timeout: 30000 });
      await page.click("#transcribeBtn");
      await until(page, async () => {
        const { state: s } = await import("/state.js");
        return s.transcriptionWords.length === 3 && !s.transcribing && s.cues.length > 0;
      }, null, { what: "the transcript", timeout: 60000 });
      // The playhead at 0.5 s of the source, under the first word: a click on the trim bar.
      await page.click("#tabResult");
      const bar = await page.evaluate(() => {
        const r = document.getElementById("trimTrack").getBoundingClientRect();
        return { width: r.width, height: r.height };
      });
      await page.clickAt("#trimTrack", bar.width * (500 / 4000), bar.height / 2);
      const shown = await until(page, () => [...document.querySelectorAll("#captionLayer .word")]
        .map((w) => w.textContent).join(" "), null, { what: "captions on the result stage", timeout: 30000 });
      assert.match(shown, /Hola/);

      // Export through the save dialog; FFmpeg's own reader checks the file.
      await section(page, "exportar");
      await page.click("#exportBtn");
      await until(page, () => document.getElementById("progressLabel")?.textContent.startsWith("Listo:") ||
        /Falló/.test(document.getElementById("progressLabel")?.textContent ?? ""), null, { what: "the export", timeout: 120000 });
      assert.match(await text(page, "progressLabel"), /^Listo: /);
      assert.ok(existsSync(out));
      const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", out]));
      const video = probe.streams.find((s) => s.codec_type === "video");
      assert.equal(video.width, 1080);
      assert.equal(video.height, 1920);
      assert.ok(Number(probe.format.duration) > 2.5 && Number(probe.format.duration) < 3.5, probe.format.duration);

      // Save, reload the page, open the project again.
      await page.press("Control+s");
      await until(page, () => document.getElementById("projectState").textContent === "montaje.cvtclip", null, { what: "the save", timeout: 30000 });
      const saved = await state(page);
      await page.reload();
      await until(page, () => document.getElementById("engineState")?.textContent.includes("FFmpeg"), null, { what: "the page again", timeout: 30000 });
      await page.click("#openProjectBtn");
      await until(page, async (p) => {
        const { state: s } = await import("/state.js");
        return s.projectPath === p && s.durationMs > 0 && s.segments.length === 2;
      }, doc, { what: "the reopened project", timeout: 30000 });
      const reopened = await state(page);
      assert.deepEqual(reopened.segments, saved.segments);
      assert.equal(reopened.transcriptionWords.length, 3);
      assert.equal(reopened.project.tracks.length, saved.project.tracks.length);
      assert.equal(await text(page, "projectState"), "montaje.cvtclip");
      if (ed.errors) assert.deepEqual(ed.errors, []);
      console.log(`${target}: journeys in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    } finally {
      await ed.close();
    }
  });
}

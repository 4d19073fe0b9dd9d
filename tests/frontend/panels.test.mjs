// The trim bar, the audio panel, the output size, templates and zones, and
// the export panel on the real page against `corvanta-clip serve`.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, openEditor, pageState, scaled, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(120000) };

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const disabled = (page, id) => page.evaluate((i) => document.getElementById(i).disabled, id);

async function loadClip(page, clip) {
  await page.click("#dropzone");
  await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
}

async function select(page, startMs, endMs) {
  await page.evaluate(
    async ([a, b]) => {
      const { state } = await import("/state.js");
      state.selection = { startMs: a, endMs: b };
      (await import("/trim-bar.js")).renderSelection();
    },
    [startMs, endMs],
  );
}

async function setRange(page, selector, value) {
  await page.$eval(
    selector,
    (node, v) => {
      node.value = String(v);
      node.dispatchEvent(new Event("input", { bubbles: true }));
    },
    value,
  );
}

function probe(path) {
  const out = execFileSync("ffprobe", [
    "-v", "error", "-show_entries", "stream=codec_type,width,height", "-show_entries", "format=duration",
    "-of", "json", path,
  ]);
  return JSON.parse(out);
}

test("trim bar: drag, click, cut with a discarded remainder, refusal, mute and merge, undo the cuts, undo", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "corte.mp4"), { seconds: 4 });
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    assert.equal(await text(page, "trimReadout"), "recorte —");
    assert.equal(await page.evaluate(() => document.getElementById("trimTrack").classList.contains("ready")), false);
    await loadClip(page, clip);
    assert.equal(await text(page, "trimReadout"), "4.0s completos");
    assert.equal(await disabled(page, "restoreBtn"), true);
    // The tone's envelope arrives behind the bar, two bars per pixel of it.
    await until(page, async () => (await import("/state.js")).state.waveform.length > 0, null, { what: "the waveform" });
    const wave = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const c = document.getElementById("trackWave");
      const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let painted = 0;
      for (let i = 3; i < px.length; i += 4) if (px[i] > 0) painted += 1;
      return { n: state.waveform.length, width: document.getElementById("trimTrack").clientWidth, painted, all: c.width * c.height };
    });
    assert.equal(wave.n, Math.min(4000, Math.max(200, Math.round(wave.width * 2))));
    assert.ok(wave.painted > wave.all / 4, `painted ${wave.painted} of ${wave.all}`);

    const box = await page.locator("#trimTrack").boundingBox();
    const y = box.y + box.height / 2;
    // Leftwards drag over half the bar: an active selection, the same as rightwards.
    await page.mouse.move(box.x + box.width * 0.8, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 4 });
    await page.mouse.up();
    let s = await pageState(page);
    assert.ok(Math.abs(s.selection.startMs - 2000) <= 20 && Math.abs(s.selection.endMs - 3200) <= 20, JSON.stringify(s.selection));
    assert.equal(await disabled(page, "cutBtn"), false);
    assert.match(await text(page, "selReadout"), /^Selección 0:02 – 0:03 \(1\.2s\)$/);

    // A click is no selection: it moves the playhead.
    await page.mouse.click(box.x + box.width * 0.25, y);
    s = await pageState(page);
    assert.equal(s.selection, null);
    assert.ok(Math.abs(s.clock.tMs - 1000) <= 20, `playhead at ${s.clock.tMs}`);
    assert.equal(await text(page, "selReadout"), "Arrastra sobre la barra para seleccionar un tramo");

    // The shortest selection that counts.
    await select(page, 1000, 1499);
    assert.equal(await disabled(page, "cutBtn"), true);
    assert.equal(await disabled(page, "muteBtn"), true);
    await select(page, 1000, 1500);
    assert.equal(await disabled(page, "cutBtn"), false);

    // Cutting [1000, 3700) leaves a 300 ms tail, which the backend discards.
    await select(page, 1000, 3700);
    await page.click("#cutBtn");
    await until(page, () => document.getElementById("selReadout").textContent.startsWith("Cortado"), null, { what: "the cut" });
    s = await pageState(page);
    assert.deepEqual(s.segments, [{ startMs: 0, endMs: 1000 }]);
    assert.equal(s.selection, null);
    assert.equal(
      await text(page, "selReadout"),
      "Cortado. Se descartó un resto de 0,3 s: por debajo de medio segundo es un parpadeo, no contenido.",
    );
    assert.equal(await text(page, "trimReadout"), "1.0s de 4.0s · 1 tramo");
    assert.equal(await page.locator("#trackPaint .kept").count(), 1);
    assert.match(await text(page, "timecode"), / \/ 0:01$/, "the playback skips the removed stretch");

    // A cut that would leave nothing is refused and changes nothing.
    await select(page, 0, 1000);
    await page.click("#cutBtn");
    await until(page, () => document.getElementById("selReadout").textContent.includes("clip entero"), null);
    assert.equal(await text(page, "selReadout"), "Ese corte eliminaría el clip entero");
    assert.deepEqual((await pageState(page)).segments, [{ startMs: 0, endMs: 1000 }]);

    // Touching and overlapping muted ranges merge into one.
    await select(page, 1000, 2000);
    await page.click("#muteBtn");
    await select(page, 2000, 3000);
    await page.click("#muteBtn");
    await select(page, 2500, 3500);
    await page.click("#muteBtn");
    s = await pageState(page);
    assert.deepEqual(s.muteRanges, [{ startMs: 1000, endMs: 3500 }]);
    assert.equal(await page.evaluate(() => document.getElementById("muteList").hidden), false);
    assert.equal(await text(page, "muteItems"), "0:01 – 0:03 quitar");
    assert.equal(await page.getAttribute("#trackPaint .muted-range", "title"), "Silenciado 0:01 – 0:03");

    // Undo the cuts brings the whole clip back; the history brings the cuts back.
    await page.click("#restoreBtn");
    s = await pageState(page);
    assert.deepEqual(s.segments, [{ startMs: 0, endMs: 4000 }]);
    assert.deepEqual(s.muteRanges, []);
    assert.equal(await text(page, "trimReadout"), "4.0s completos");
    assert.equal(await page.evaluate(() => document.getElementById("muteList").hidden), true);
    assert.equal(await disabled(page, "restoreBtn"), true);
    await page.click("#undoBtn");
    s = await pageState(page);
    assert.deepEqual(s.segments, [{ startMs: 0, endMs: 1000 }]);
    assert.deepEqual(s.muteRanges, [{ startMs: 1000, endMs: 3500 }]);
    assert.equal(await text(page, "trimReadout"), "1.0s de 4.0s · 1 tramo");
    assert.equal(await text(page, "muteItems"), "0:01 – 0:03 quitar");
    await page.click('.rail-tab[data-section="audio"]');
    await page.click("#muteItems button");
    assert.deepEqual((await pageState(page)).muteRanges, []);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("audio tracks and music, then export through the save dialog to 100 %, then a dismissed dialog", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "audio.mp4"), { seconds: 2, width: 320, height: 180 });
  const song = join(dir, "canción.m4a");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:duration=1", "-c:a", "aac", song]);
  const out = join(dir, "salida.mp4");
  const ed = await openEditor({ dir, dialogs: [clip, song, out, null] });
  const { page } = ed;
  try {
    assert.equal(await text(page, "trackList"), "Carga un clip para ver sus pistas.");
    assert.equal(await disabled(page, "musicPickBtn"), true);
    await loadClip(page, clip);
    await page.click('.rail-tab[data-section="audio"]');
    assert.equal(await page.locator("#trackList .track-item").count(), 1);

    await setRange(page, "#trackList input[type=range]", -5);
    assert.match(await page.locator("#trackList .track-gain").textContent(), /^-5 dB$/);
    await setRange(page, "#trackList input[type=range]", 5);
    assert.equal(await page.locator("#trackList .track-gain").textContent(), "+5 dB");
    await page.click('#trackList button[aria-label="Silenciar pista"]');
    assert.equal(await page.locator("#trackList .track-item.is-muted").count(), 1);
    let s = await pageState(page);
    assert.equal(s.audioTracks[0].gain_db, 5);
    assert.equal(s.audioTracks[0].muted, true);
    await page.click("#undoBtn");
    assert.equal((await pageState(page)).audioTracks[0].muted, false, "undo restores the track");
    assert.equal(await page.locator("#trackList .track-item.is-muted").count(), 0);

    // Music through the scripted picker: a new song starts at −14 dB with ducking.
    assert.equal(await page.isVisible("#musicSet"), false);
    await page.click("#musicPickBtn");
    await until(page, async () => Boolean((await import("/state.js")).state.music), null, { what: "the music" });
    assert.equal(await text(page, "musicName"), "canción.m4a");
    assert.equal(await page.getAttribute("#musicName", "title"), song);
    assert.equal(await text(page, "musicGainOut"), "\u221214 dB");
    assert.equal(await page.isChecked("#musicDuck"), true);
    await setRange(page, "#musicGain", -5);
    await page.click("#musicDuck");
    s = await pageState(page);
    assert.deepEqual(s.music, { path: song, gain_db: -5, duck: false });
    assert.equal(await text(page, "musicGainOut"), "\u22125 dB");

    // The export: one request for two clicks, progress events up to 100, the chosen size.
    await page.click('.rail-tab[data-section="exportar"]');
    await page.selectOption("#outputSize", "720p");
    assert.equal(await text(page, "exportLabel"), "Exportar MP4 720×1280");
    await page.evaluate(async () => {
      const { bridge } = await import("/bridge.js");
      const invoke = bridge.invoke.bind(bridge);
      window.__exports = [];
      window.__progress = [];
      bridge.invoke = (cmd, args) => {
        if (cmd === "export_project") window.__exports.push(args.request);
        return invoke(cmd, args);
      };
      bridge.listen("export://progress", (p) => window.__progress.push(p));
    });
    await page.evaluate(async () => {
      const { exportClip } = await import("/export-panel.js");
      exportClip();
      exportClip();
    });
    assert.equal(await disabled(page, "exportBtn"), true);
    await until(page, () => document.getElementById("progressLabel").textContent.startsWith("Listo: "), null, {
      timeout: 60000,
      what: "the export",
    });
    assert.equal(await text(page, "progressLabel"), `Listo: ${out}`);
    assert.equal(await page.evaluate(() => document.getElementById("progressFill").style.width), "100%");
    assert.equal(await disabled(page, "exportBtn"), false);
    const sent = await page.evaluate(() => window.__exports);
    assert.equal(sent.length, 1, "a second click during an export starts nothing");
    assert.deepEqual(Object.keys(sent[0]), [
      "source_path", "image_sources", "project", "segments", "mute_ranges", "audio_tracks", "normalize", "fps",
      "quality", "caption_words", "captions_enabled", "caption_style", "caption_grouping", "blurred_background",
      "music", "output_size",
    ]);
    assert.equal(sent[0].quality, 23);
    assert.equal(sent[0].output_size, "720p");
    assert.deepEqual(sent[0].music, { path: song, gain_db: -5, duck: false });
    assert.deepEqual(sent[0].audio_tracks.map((t) => [t.muted, t.gain_db]), [[false, 5]]);
    await until(page, () => window.__progress.some((p) => p.percent === 100), null, { what: "the last progress event" });
    const percents = await page.evaluate(() => window.__progress.map((p) => p.percent));
    assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]), `progress ${percents}`);
    assert.equal((await pageState(page)).lastExport, out);

    const info = probe(out);
    const video = info.streams.find((x) => x.codec_type === "video");
    assert.deepEqual([video.width, video.height], [720, 1280]);
    assert.ok(info.streams.some((x) => x.codec_type === "audio"));
    assert.ok(Number(info.format.duration) > 1.5);

    // A dismissed save dialog is the cancel: its text, the bar at 0, the last export kept.
    await page.click("#exportBtn");
    await until(page, () => document.getElementById("progressLabel").textContent.startsWith("Falló la exportación: Exportación cancelada"), null, {
      what: "the cancelled export",
    });
    assert.equal(await text(page, "progressLabel"), "Falló la exportación: Exportación cancelada");
    assert.equal(await page.evaluate(() => document.getElementById("progressFill").style.width), "0%");
    assert.equal((await pageState(page)).lastExport, out);

    // The quality is remembered at once and comes back on the next start.
    await page.selectOption("#videoQuality", "20");
    assert.equal(await page.evaluate(() => localStorage.getItem("corvanta.video-quality.v1")), '"20"');
    await page.reload();
    await until(page, () => document.getElementById("outputSize").options.length > 0, null, { what: "the restart" });
    assert.equal(await page.inputValue("#videoQuality"), "20");
    await page.evaluate(() => localStorage.setItem("corvanta.video-quality.v1", '"19"'));
    await page.reload();
    await until(page, () => document.getElementById("outputSize").options.length > 0, null, { what: "the restart" });
    assert.equal(await page.inputValue("#videoQuality"), "23", "a value the selector does not offer is ignored");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("an export ended while it runs shows the cancel text and keeps the button usable", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "largo.mp4"), { seconds: 10, width: 640, height: 360 });
  const out = join(dir, "cancelada.mp4");
  const ed = await openEditor({ dir, dialogs: [clip, out] });
  const { page } = ed;
  try {
    await loadClip(page, clip);
    await page.evaluate(async () => {
      const { bridge } = await import("/bridge.js");
      window.__progress = [];
      bridge.listen("export://progress", (p) => window.__progress.push(p));
    });
    await page.click("#exportBtn");
    await until(page, () => window.__progress.some((p) => p.percent > 0 && p.percent < 100), null, {
      timeout: 60000,
      what: "the export under way",
    });
    assert.equal(await disabled(page, "exportBtn"), true);
    assert.equal(await page.evaluate(async () => (await import("/bridge.js")).bridge.invoke("cancel_export")), true);
    await until(page, () => document.getElementById("progressLabel").textContent.startsWith("Falló la exportación: Exportación cancelada"), null, {
      timeout: 30000,
      what: "the cancelled export",
    });
    assert.equal(await text(page, "progressLabel"), "Falló la exportación: Exportación cancelada");
    assert.equal(await page.evaluate(() => document.getElementById("progressFill").style.width), "0%");
    assert.equal(await disabled(page, "exportBtn"), false);
    assert.equal((await pageState(page)).lastExport, null);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("a thumbnail saved onto the clip being edited is refused and the clip kept", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "partida.mp4"), { seconds: 2, width: 640, height: 360 });
  const before = readFileSync(clip);
  const ed = await openEditor({ dir, dialogs: [clip, clip] });
  const { page } = ed;
  try {
    await loadClip(page, clip);
    await page.click('.rail-tab[data-section="encuadre"]');
    await until(page, () => document.getElementById("thumbTarget").options.length > 0, null, { what: "the targets" });
    await page.click("#thumbBtn");
    await until(page, () => document.getElementById("thumbNote").classList.contains("error"), null, {
      what: "the refusal",
    });
    assert.equal(
      await text(page, "thumbNote"),
      `No se puede guardar en «${clip}»: es el vídeo que estás editando y se perdería. Elige otro nombre.`,
    );
    assert.ok(readFileSync(clip).equals(before), "the clip is untouched");
  } finally {
    await ed.close();
  }
});

test("output sizes, every template, platform zones over a caption zone, a horizontal canvas", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "encuadre.mp4"), { seconds: 2, width: 1280, height: 720 });
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    await until(page, () => document.getElementById("outputSize").options.length > 0, null, { what: "the sizes" });
    assert.equal(await page.inputValue("#outputSize"), "1080p");
    await loadClip(page, clip);
    assert.equal(await text(page, "exportLabel"), "Exportar MP4 1080×1920");
    assert.equal(
      await text(page, "outputNote"),
      "H.264 + AAC · tu clip es de 1280p: por encima se amplía y gana el texto, no el vídeo",
    );
    await page.click('.rail-tab[data-section="exportar"]');
    await page.selectOption("#outputSize", "720p");
    assert.equal(await text(page, "exportLabel"), "Exportar MP4 720×1280");
    assert.equal(await text(page, "outputNote"), "H.264 + AAC · se guarda en tu disco");

    // Every built-in template.
    await page.click('.rail-tab[data-section="encuadre"]');
    const ids = await page.evaluate(() => [...document.getElementById("templateSelect").options].map((o) => o.value));
    const { templates } = await pageState(page);
    assert.deepEqual(ids, templates.map((t) => t.id));
    for (const t of templates) {
      await page.selectOption("#templateSelect", t.id);
      await page.click("#applyTemplateBtn");
      const note = await until(
        page,
        () => {
          const n = document.getElementById("templateNote");
          return !document.getElementById("applyTemplateBtn").disabled && n.textContent !== "Montando…" && n.textContent;
        },
        null,
        { timeout: 60000, what: `template ${t.id}` },
      );
      const error = await page.evaluate(() => document.getElementById("templateNote").classList.contains("error"));
      if (!t.webcams_needed) assert.equal(note, `«${t.name}» aplicada.`);
      else assert.ok(error || note.startsWith(`«${t.name}» aplicada`), note);
      if (!error) {
        const s = await pageState(page);
        assert.ok(s.project.tracks.length > 0 && s.project.tracks.every((tr) => tr.items.every((i) => i.duration_ms === 2000)));
      }
    }

    // A layer under the caption zone: the default layout's camera box sits there.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const { defaultProject } = await import("/open-video.js");
      const { markDirty } = await import("/history.js");
      state.project = defaultProject(state.sourceWidth, state.sourceHeight, state.durationMs);
      markDirty();
    });
    await page.click("#tabResult");
    await page.selectOption("#safePreset", "tiktok");
    await until(page, () => !document.getElementById("safeVerdict").hidden, null, { what: "the verdict" });
    assert.equal(await page.locator("#safeArea .safe-zone").count(), 3);
    assert.equal(await page.locator("#safeArea .safe-zone.severe").count(), 1);
    const verdict = await text(page, "safeVerdict");
    assert.match(verdict, /^«camara» queda un \d+ % debajo de: Usuario, descripción y música( \(y \d+ más\))?\.$/);
    assert.equal(await page.evaluate(() => document.getElementById("safeVerdict").classList.contains("error")), true);

    // Moving the camera out of the zones: the verdict follows the edit a moment later.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const { markDirty } = await import("/history.js");
      state.project.tracks[1].items[0].dest = { x: 300, y: 600, width: 400, height: 300 };
      markDirty();
    });
    await until(page, () => document.getElementById("safeVerdict").textContent.startsWith("Nada"), null, {
      what: "the new verdict",
    });
    assert.equal(await text(page, "safeVerdict"), "Nada importante queda debajo de la interfaz.");

    // A horizontal size refits the montage and takes the zones away.
    const before = (await pageState(page)).project;
    await page.click('.rail-tab[data-section="exportar"]');
    await page.selectOption("#outputSize", "1080p-h");
    await until(page, async () => (await import("/state.js")).OUTPUT.orientation === "horizontal", null);
    await until(page, () => document.getElementById("safePick").hidden, null, { what: "the picker hidden" });
    assert.equal(await page.evaluate(() => document.getElementById("safeVerdict").hidden), true);
    assert.equal(await page.evaluate(() => document.getElementById("safeArea").hidden), true);
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("resultCanvas").width, document.getElementById("resultCanvas").height]),
      [1920, 1080],
    );
    assert.equal(await text(page, "resultTabLabel"), "Resultado 16:9");
    assert.equal(await text(page, "exportLabel"), "Exportar MP4 1920×1080");
    await until(page, async (b) => JSON.stringify((await import("/state.js")).state.project) !== b, JSON.stringify(before), {
      what: "the refit",
    });
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// The captions section of the real page in headless Chromium against
// `corvanta-clip serve` (and in the window where a test names its target), with the whisper-cli stand-in of tests/stand-ins
// on the serve process's PATH (no speech model can be had here). ctest runs this file with the editor that has no
// recogniser beside it, so the PATH decides whether there is one.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeService } from "./fake_service.mjs";
import { makeClip, openEditor, pageState, recordQuestions, scaled, skipReason, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(120000) };
const STAND_INS = resolve(dirname(fileURLToPath(import.meta.url)), "../stand-ins");
const BASE_PATH = process.env.PATH;

const loaded = (path) => async (p) => (await import("/state.js")).state.sourcePath === p;
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

// The serve process inherits this process's environment.
function recogniser(on, words = []) {
  process.env.PATH = on ? `${STAND_INS}:${BASE_PATH}` : "/usr/bin:/bin";
  process.env.CVT_STANDIN_WORDS = JSON.stringify(words);
}

function installModel(dir) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit", "models", "whisper");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "ggml-base.bin"), Buffer.concat([Buffer.from("lmgg"), Buffer.alloc(60, 1)]));
}

async function slide(page, id, value) {
  await page.evaluate(
    ([i, v]) => {
      const input = document.getElementById(i);
      if (input.type === "checkbox") input.checked = v;
      else input.value = String(v);
      input.dispatchEvent(new Event(input.type === "checkbox" ? "change" : "input", { bubbles: true }));
    },
    [id, value],
  );
}

const cueTexts = (page) =>
  page.evaluate(async () => (await import("/state.js")).state.cues.map((c) => c.words.map((w) => w.text).join(" ")));

test("without the recogniser the section says so and nothing can be transcribed", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2 });
  recogniser(false);
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, loaded(clip), clip, { what: "the clip" });
    await page.click('.rail-tab[data-section="subtitulos"]');
    assert.equal(await text(page, "transcribeBtn"), "Motor de transcripción no instalado");
    assert.equal(await text(page, "captionEngineTag"), "falta el motor");
    // The program as it is called here, and where the editor looks for it.
    assert.equal(
      await text(page, "captionEngineNote"),
      "Falta whisper-cli: se busca en vendor/whisper junto al programa y en el PATH",
    );
    assert.equal(await page.isDisabled("#transcribeBtn"), true);
    assert.equal(await page.isDisabled("#optCaptions"), true);
    assert.equal(await page.isDisabled("#clearCaptionsBtn"), true);
    assert.ok(await page.evaluate(() => document.getElementById("captionToggleRow").classList.contains("pending")));
    // Pressing anyway (the button is only disabled) must not start anything.
    await page.evaluate(async () => (await import("/captions-panel.js")).transcribeClip());
    assert.equal((await pageState(page)).transcribing, false);
    assert.equal(await text(page, "transcriptionStatus"), "", "nothing is ready without the recogniser");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// The steps share one editor, each from where the last one left the clip and
// its transcript.
describe("a transcribed clip", { skip: opts.skip }, () => {
  let dir;
  let clip;
  let out;
  let ed;
  let page;
  before(async () => {
    dir = tempDir();
    clip = makeClip(join(dir, "dos.mp4"), { seconds: 3 });
    out = join(dir, "salida.mp4");
    installModel(dir);
    recogniser(true, [
      [100, 500, " Hola"],
      [500, 900, " a"],
      [900, 1300, " todos"],
      [1700, 2000, " esto"],
      [2000, 2300, " es"],
      [2300, 2800, " prueba"],
    ]);
    ed = await openEditor({ dir, dialogs: [clip, false, out, true] });
    page = ed.page;
  }, { timeout: opts.timeout });
  after(() => ed?.close());

  test("style and rhythm are remembered across a reload, a retired key left out, the preview scaled by the font's cell", opts, async () => {
    await page.click('.rail-tab[data-section="subtitulos"]');
    await until(page, async () => (await import("/state.js")).state.captionStyle, null, { what: "the style" });
    assert.equal(await text(page, "transcriptionStatus"), "Carga un clip para transcribirlo.");
    await slide(page, "capMaxWords", 2);
    await slide(page, "capMaxDur", 1000);
    await slide(page, "capMinDur", 3000);
    assert.equal(await page.inputValue("#capMinDur"), "1000", "the shortest never passes the longest");
    await slide(page, "capSize", 128);
    await slide(page, "capUpper", false);
    await slide(page, "capHighlight", "#00ff80");
    const stored = await page.evaluate(() => [
      JSON.parse(localStorage.getItem("corvanta.caption-grouping.v1")),
      JSON.parse(localStorage.getItem("corvanta.caption-style.v1")),
    ]);
    assert.deepEqual(stored[0], {
      max_words: 2,
      max_chars: 28,
      gap_break_ms: 350,
      max_duration_ms: 1000,
      min_duration_ms: 1000,
    });
    assert.equal(stored[1].font_size, 128);
    assert.equal(stored[1].uppercase, false);
    assert.equal(stored[1].highlight_rgb, 0x00ff80);
    await page.evaluate(() => {
      const s = JSON.parse(localStorage.getItem("corvanta.caption-style.v1"));
      s.retired_key = 1; // a key the core no longer has never enters the style
      localStorage.setItem("corvanta.caption-style.v1", JSON.stringify(s));
    });
    await page.reload();
    await until(page, async () => (await import("/state.js")).state.captionStyle, null, { what: "the style again" });
    const s = await pageState(page);
    assert.equal(s.captionGrouping.max_words, 2);
    assert.equal(s.captionGrouping.min_duration_ms, 1000);
    assert.equal(s.captionStyle.font_size, 128);
    assert.equal(s.captionStyle.uppercase, false);
    assert.equal(s.captionStyle.font_name, "DejaVu Sans", "the font still comes from the core");
    assert.equal("retired_key" in s.captionStyle, false);
    assert.equal(await page.inputValue("#capMaxWords"), "2");
    assert.equal(await text(page, "capMaxWordsOut"), "2");
    assert.equal(await page.inputValue("#capSize"), "128");
    assert.equal(await page.isChecked("#capUpper"), false);
    assert.equal(await page.inputValue("#capHighlight"), "#00ff80");
    const vars = await page.evaluate(() => {
      const st = getComputedStyle(document.documentElement);
      return ["--cap-ratio", "--cap-transform", "--cap-highlight", "--cap-outline-em", "--cap-bottom"].map((v) =>
        st.getPropertyValue(v).trim(),
      );
    });
    // The size the burned-in renderer gives is the font's cell, so the page
    // scales by the cell of the font it shows.
    const cell = await page.evaluate(async () => (await import("/caption-style.js")).cellPerEm("DejaVu Sans", 700));
    assert.ok(cell > 1 && cell < 1.6, String(cell));
    assert.deepEqual(vars, [String(128 / 1920 / cell), "none", "#00ff80", `${6 / 128}em`, "21.875%"]);
    assert.deepEqual(ed.errors, []);
  });

  test("transcription shows its progress and fills the transcript; one undo takes it away, redo brings it back", opts, async () => {
    // Every question the page asks from here on is recorded.
    await recordQuestions(page);
    // Transcription with its progress.
    await page.click('.rail-tab[data-section="importar"]');
    await page.click("#dropzone");
    await until(page, loaded(clip), clip, { what: "the clip" });
    // Back to the starting rhythm (after the load: a changed edit would make the load ask first).
    await page.click('.rail-tab[data-section="subtitulos"]');
    await page.click("summary >> text=Ritmo de los subtítulos");
    await page.click("#capRhythmReset");
    assert.equal(await page.evaluate(() => localStorage.getItem("corvanta.caption-grouping.v1")), null);
    assert.equal(await page.inputValue("#capMaxWords"), "4");

    await until(page, () => document.getElementById("transcribeBtn").textContent === "Transcribir clip", null, {
      what: "the recogniser's state",
    });
    assert.equal(await text(page, "captionEngineTag"), "local");
    assert.equal(await page.inputValue("#whisperModel"), "base");
    assert.match(await text(page, "whisperModel"), /Small · descarga 465 MiB/);
    await page.evaluate(() => {
      window.__statuses = [];
      const node = document.getElementById("transcriptionStatus");
      new MutationObserver(() => window.__statuses.push(node.textContent)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.click("#transcribeBtn");
    await until(page, async () => (await import("/state.js")).state.transcriptionWords.length > 0, null, {
      what: "the transcript",
      timeout: 30000,
    });
    await until(page, async () => !(await import("/state.js")).state.transcribing, null, { what: "the end" });
    const statuses = await page.evaluate(() => window.__statuses);
    assert.equal(statuses[0], "Preparando la transcripción…");
    assert.ok(statuses.includes("Transcribiendo con Whisper…"), statuses.join(" | "));
    assert.equal(
      await text(page, "transcriptionStatus"),
      "6 palabras · idioma es. Se ven sobre el lienzo en la etapa «Resultado 9:16»; corrige o quita palabras aquí abajo.",
    );
    assert.equal(await page.isChecked("#optCaptions"), true);
    assert.equal(await text(page, "transcriptCount"), "6/6 palabras");
    assert.equal(await text(page, "captionEngineTag"), "lista");
    assert.deepEqual(await cueTexts(page), ["Hola a todos", "esto es prueba"]);
    // One undo takes the whole transcript away, redo brings it back.
    await page.click("#undoBtn");
    assert.deepEqual((await pageState(page)).transcriptionWords, []);
    assert.equal(await page.isHidden("#transcriptEditor"), true);
    await page.click("#redoBtn");
    assert.equal((await pageState(page)).transcriptionWords.length, 6);
    await until(page, async () => (await import("/state.js")).state.cues.length === 2, null, { what: "the cues again" });
    assert.deepEqual(ed.errors, []);
  });

  test("the preview marks the active word of the cue under the playhead; the layer list announces the captions", opts, async () => {
    // The preview shows the cue under the playhead, its active word marked.
    await page.click("#tabResult");
    await page.evaluate(async () => {
      const clock = await import("/clock.js");
      clock.seekTo(700, false);
      clock.renderAll();
    });
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll("#captionLayer .word")].map((w) => [w.textContent, w.classList.contains("active")]),
      ),
      [
        ["Hola", false],
        ["a", true],
        ["todos", false],
      ],
    );

    // The on-screen list announces the captions first: the cue under the playhead and whether
    // the export burns them.
    const captionsEntry = () =>
      page.evaluate(() => {
        const li = document.querySelector("#layerList li");
        return li?.classList.contains("captions") ? [li.firstChild.textContent, li.lastChild.textContent, li.title] : null;
      });
    await page.evaluate(async () => (await import("/clock.js")).renderAll({ montageChanged: true }));
    assert.deepEqual(await captionsEntry(), [
      "Subtítulos · Hola a todos",
      "se quemarán",
      "Se ven sobre el lienzo en la etapa «Resultado 9:16»",
    ]);
    await page.click("#optCaptions");
    assert.deepEqual((await captionsEntry()).slice(0, 2), ["Subtítulos · Hola a todos", "desactivados"]);
    await page.click("#optCaptions");
    await page.evaluate(async () => {
      const clock = await import("/clock.js");
      clock.seekTo(0, false);
      clock.renderAll({ montageChanged: true });
    });
    assert.deepEqual((await captionsEntry()).slice(0, 2), ["Subtítulos · sin texto ahora", "se quemarán"]);
    assert.equal(await page.$$eval("#layerList li", (ls) => ls.length), 3, "the two layers follow");
    await page.evaluate(async () => (await import("/clock.js")).seekTo(700, false));
    assert.deepEqual(ed.errors, []);
  });

  test("editing a word regroups through the core; hiding one changes the captions, never the video, and one undo brings it back", opts, async () => {
    // Editing a word regroups through the core.
    await page.fill('.transcript-word[data-index="0"] input', "Hola<b>");
    assert.equal((await pageState(page)).clock.tMs, 100, "focusing a word moves the playhead to it");
    await until(page, async () => (await import("/state.js")).state.cues[0]?.words[0].text === "Hola<b>", null, {
      what: "the edited cue",
    });
    await page.evaluate(async () => (await import("/clock.js")).renderAll());
    assert.equal(await page.evaluate(() => document.querySelector("#captionLayer .word").textContent), "Hola<b>");

    // Hiding a word changes the captions, never the video.
    const segmentsBefore = (await pageState(page)).segments;
    await page.click('.transcript-word[data-index="1"] button');
    // Without "a" the pause before "todos" is long enough to start a new cue.
    await until(page, async () => (await import("/state.js")).state.cues.length === 3, null, {
      what: "the cues without the word",
    });
    assert.deepEqual(await cueTexts(page), ["Hola<b>", "todos", "esto es prueba"]);
    let s = await pageState(page);
    assert.equal(s.transcriptionWords[1].removed, true);
    assert.deepEqual(s.segments, segmentsBefore);
    assert.equal(await text(page, "transcriptionStatus"), "«a» oculta del subtítulo; el vídeo no ha cambiado.");
    assert.equal(await text(page, "transcriptCount"), "5/6 palabras");
    assert.ok(await page.isDisabled('.transcript-word[data-index="1"] input'));
    // One undo brings the word back on its own.
    await page.click("#undoBtn");
    s = await pageState(page);
    assert.equal(s.transcriptionWords[1].removed, false);
    assert.equal(s.transcriptionWords[0].text, "Hola<b>");
    await until(page, async () => (await import("/state.js")).state.cues[0]?.words.length === 3, null, {
      what: "the cue with the word again",
    });
    assert.deepEqual(ed.errors, []);
  });

  test("cutting a word through the channel changes the kept segments; the transcript stays", opts, async () => {
    // Cutting a word through the channel changes the kept segments; the transcript stays.
    const cut = await page.evaluate(async () => {
      const { state } = await import("/state.js");
      const { bridge } = await import("/bridge.js");
      const { markDirty } = await import("/history.js");
      const w = state.transcriptionWords[2];
      const r = await bridge.invoke("cut_word", {
        segments: state.segments.map((x) => ({ start_ms: x.startMs, end_ms: x.endMs })),
        startMs: w.start_ms,
        endMs: w.end_ms,
        silences: state.silences,
        sourceDurationMs: state.durationMs,
      });
      state.segments = r.segments.map((x) => ({ startMs: x.start_ms, endMs: x.end_ms }));
      markDirty();
      return r;
    });
    let s = await pageState(page);
    assert.equal(s.segments.length, 2);
    assert.deepEqual(s.segments, [
      { startMs: 0, endMs: cut.cut_start_ms },
      { startMs: cut.cut_end_ms, endMs: 3000 },
    ]);
    assert.ok(cut.cut_start_ms <= 900 && cut.cut_end_ms >= 1300);
    assert.equal(s.transcriptionWords.length, 6);
    assert.deepEqual(ed.errors, []);
  });

  test("declining the delete question keeps everything and records nothing", opts, async () => {
    // Declining the delete question keeps everything and records nothing.
    const undoBefore = await page.evaluate(async () => (await import("/history.js")).history.past.length);
    await page.click("#clearCaptionsBtn");
    await until(page, () => window.__questions.length === 1, null, { what: "the question" });
    assert.equal(
      await page.evaluate(() => window.__questions[0]),
      "Se eliminará la transcripción de este proyecto. El vídeo y sus cortes no cambiarán.",
    );
    assert.equal((await pageState(page)).transcriptionWords.length, 6);
    assert.equal(await page.evaluate(async () => (await import("/history.js")).history.past.length), undoBefore);
    assert.deepEqual(ed.errors, []);
  });

  test("the export burns the captions, the request gathered from the page as the export panel does", opts, async () => {
    // Export with captions on, the request gathered from the page as the export panel does.
    const written = await page.evaluate(async () => {
      const { state, el } = await import("/state.js");
      const { bridge } = await import("/bridge.js");
      const seg = (x) => ({ start_ms: x.startMs, end_ms: x.endMs });
      return bridge.invoke("export_project", {
        request: {
          source_path: state.sourcePath,
          image_sources: state.imageSources,
          project: state.project,
          segments: state.segments.map(seg),
          mute_ranges: state.muteRanges.map(seg),
          audio_tracks: state.audioTracks.map((t) => ({
            index: t.index,
            label: t.label,
            muted: Boolean(t.muted),
            gain_db: t.gain_db ?? 0,
          })),
          normalize: false,
          fps: state.fps,
          quality: 30,
          caption_words: state.transcriptionWords
            .filter((w) => !w.removed)
            .map((w) => ({ start_ms: w.start_ms, end_ms: w.end_ms, text: w.text })),
          captions_enabled: el.optCaptions.checked,
          caption_style: state.captionStyle,
          caption_grouping: state.captionGrouping,
          blurred_background: false,
          music: null,
          output_size: el.outputSize.value || null,
        },
      });
    });
    assert.equal(written, out);
    assert.ok(existsSync(out) && statSync(out).size > 1000);
    assert.deepEqual(ed.errors, []);
  });

  test("accepting the delete question empties the transcript and keeps the cut", opts, async () => {
    // Accepting the delete question empties the transcript and keeps the cut.
    await page.click("#clearCaptionsBtn");
    await until(page, async () => (await import("/state.js")).state.transcriptionWords.length === 0, null, {
      what: "the cleared transcript",
    });
    let s = await pageState(page);
    assert.deepEqual([s.silences, s.cues, s.segments.length], [[], [], 2]);
    assert.equal(await page.isChecked("#optCaptions"), false);
    assert.equal(await page.isHidden("#transcriptEditor"), true);
    assert.equal(await text(page, "transcriptionStatus"), "Subtítulos eliminados. El vídeo no ha cambiado.");
    assert.equal(await page.evaluate(() => document.getElementById("captionLayer").childElementCount), 0);
    assert.deepEqual(ed.errors, []);
  });
});

test("a model not installed is downloaded first, and a failed download is reported", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "tres.mp4"), { seconds: 2 });
  installModel(dir);
  recogniser(true, [[100, 500, " Hola"]]);
  const fake = await startFakeService((req, res) => {
    res.statusCode = 404;
    res.end();
  });
  process.env.CORVANTA_WHISPER_URL = `${fake.base}/`;
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, loaded(clip), clip, { what: "the clip" });
    await page.click('.rail-tab[data-section="subtitulos"]');
    await until(page, () => !document.getElementById("transcribeBtn").disabled, null, { what: "the button" });
    await page.selectOption("#whisperModel", "small");
    assert.equal(
      await text(page, "whisperModelNote"),
      "Acierta bastante más. Tarda unas dos veces y media lo que dura el audio.",
    );
    await page.evaluate(() => {
      window.__statuses = [];
      const node = document.getElementById("transcriptionStatus");
      new MutationObserver(() => window.__statuses.push(node.textContent)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.click("#transcribeBtn");
    await until(page, () => document.getElementById("transcriptionStatus").classList.contains("error"), null, {
      what: "the failure",
      timeout: 30000,
    });
    const statuses = await page.evaluate(() => window.__statuses);
    assert.equal(statuses[0], "Descargando el modelo Small (~465 MiB)…");
    assert.ok(!statuses.includes("Preparando la transcripción…"), "no transcription without the model");
    assert.match(await text(page, "transcriptionStatus"), /^No se pudo transcribir: No se pudo descargar el modelo de Whisper: /);
    const s = await pageState(page);
    assert.deepEqual([s.transcribing, s.transcriptionWords], [false, []]);
    assert.equal(await page.isDisabled("#transcribeBtn"), false);
    assert.match(await text(page, "whisperModel"), /Small · descarga 465 MiB/);
  } finally {
    await ed.close();
    fake.close();
    delete process.env.CORVANTA_WHISPER_URL;
  }
});

for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, without the recogniser nothing reads ready, and the captions' default face is installed`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "clip.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip], env: { PATH: "/usr/bin:/bin" } });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, loaded(clip), clip, { what: "the clip", timeout: 30000 });
      await until(page, async () => (await import("/state.js")).state.captionStyle, null, { what: "the style" });
      const seen = await page.evaluate(async () => {
        const { state } = await import("/state.js");
        return {
          status: document.getElementById("transcriptionStatus").textContent,
          note: document.getElementById("captionEngineNote").textContent,
          font: state.captionStyle.font_name,
          family: getComputedStyle(document.getElementById("captionLayer")).fontFamily,
        };
      });
      assert.notEqual(seen.status, "Listo para transcribir.");
      assert.match(seen.note, /^Falta whisper-cli: /);
      // The burned captions ask fontconfig for the same family the preview shows.
      const installed = execFileSync("fc-list", [":", "family"], { encoding: "utf8" }).split("\n").flatMap((l) => l.split(","));
      assert.ok(installed.includes(seen.font), `${seen.font} is not installed`);
      assert.match(seen.family, new RegExp(`^"?${seen.font}"?,`));
    } finally {
      await ed.close();
    }
  });
}

// The real page in headless Chromium against `corvanta-clip serve`, and in the
// window where a test names its target.
import assert from "node:assert/strict";
import { copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { makeClip, openEditor, pageState, scaled, skipReason, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

// A transcript of these words, one step of the history, shown in its panel.
async function showTranscript(page, texts) {
  await page.evaluate(async (texts) => {
    const { state } = await import("/state.js");
    const { markDirty } = await import("/history.js");
    const { panels } = await import("/panels.js");
    state.transcriptionWords = texts.map((text, i) => ({ text, start_ms: i * 500, end_ms: i * 500 + 400, removed: false }));
    markDirty();
    panels.rebuildCues();
    panels.transcript();
  }, texts);
  await page.click('.rail-tab[data-section="subtitulos"]');
}

// What `read` gives once it is `expected`, or when the bound runs out, for
// the assertion to report.
async function settled(read, expected) {
  const end = Date.now() + scaled(15000);
  for (;;) {
    const seen = await read();
    if (isDeepStrictEqual(seen, expected) || Date.now() > end) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const opts = { skip: skipReason ?? false, timeout: scaled(90000) };

const loaded = (path) => async (p) => (await import("/state.js")).state.sourcePath === p;
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

// The clip opened and the layers' panel shown, ready for titles.
async function openForTitles(page, clip) {
  await page.click("#dropzone");
  await until(page, loaded(clip), clip, { what: "the clip", timeout: 30000 });
  await until(page, () => !document.getElementById("addTitleBtn").disabled, null, { what: "the timeline's tools" });
  await page.click('.rail-tab[data-section="capas"]');
}

// A title added with the button, the `count`-th, and its field focused.
async function addTitle(page, count) {
  await page.click("#addTitleBtn");
  await until(page, async (n) => (await import("/state.js")).state.project.tracks.flatMap((t) => t.items).filter((i) => i.kind.type === "text").length === n, count, { what: `title ${count}` });
  await page.click("#titleText");
}

async function edit(page, x) {
  await page.evaluate(async (v) => {
    const { state } = await import("/state.js");
    const { markDirty } = await import("/history.js");
    state.project.tracks[1].items[0].dest.x = v;
    markDirty();
  }, x);
}

test("start, open through the picker, play, pause, seek, undo, redo, save and reopen", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "uno.mp4"));
  const doc = join(dir, "uno.cvtclip");
  const ed = await openEditor({ dir, dialogs: [clip, doc, doc] });
  const { page } = ed;
  try {
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll(".side-scroll > .panel")].filter((p) => !p.hidden).map((p) => p.dataset.section),
    );
    assert.deepEqual(shown, ["importar"]);
    assert.equal(await page.getAttribute('.rail-tab[data-section="importar"]', "aria-selected"), "true");
    assert.equal(await page.isDisabled("#playBtn"), true);
    assert.equal(await page.isDisabled("#webcamBtn"), true, "no project to look in yet");

    await page.click("#dropzone");
    await until(page, loaded(clip), clip, { what: "the picked clip" });
    assert.equal(await page.isDisabled("#webcamBtn"), false);
    let s = await pageState(page);
    assert.deepEqual(s.project.tracks.map((t) => t.items.map((i) => i.id)), [["gameplay"], ["camara"]]);
    assert.deepEqual(s.project.tracks[0].items[0].source_rect, { x: 219, y: 0, width: 203, height: 360 });
    assert.deepEqual(s.project.tracks[1].items[0].dest, { x: 310, y: 1320, width: 460, height: 340 });
    assert.equal(s.durationMs, 3000);
    assert.equal(await text(page, "projectState"), "Proyecto sin guardar");
    assert.equal(await text(page, "timecode"), "0:00 / 0:03");

    // Play on the result stage: the clock runs and the canvas changes.
    await page.click("#tabResult");
    const pixels = () =>
      page.evaluate(() => {
        const c = document.getElementById("resultCanvas");
        return Array.from(c.getContext("2d").getImageData(0, 600, 1080, 4).data.filter((_, i) => i % 97 === 0));
      });
    await until(page, () => document.getElementById("preview").readyState >= 2, null, { what: "a frame" });
    await page.evaluate(async () => (await import("/preview.js")).drawComposition((await import("/clock.js")).clockMs()));
    const before = await pixels();
    await page.click("#playBtn");
    await until(page, async () => (await import("/state.js")).state.clock.tMs > 800, null, { what: "the clock" });
    await page.click("#pauseBtn");
    s = await pageState(page);
    assert.equal(s.clock.playing, false);
    const paused = s.clock.tMs;
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await pageState(page)).clock.tMs, paused, "a paused clock stays");
    assert.notDeepEqual(await pixels(), before, "the preview moved with the clock");
    assert.equal(await page.getAttribute("#pauseBtn", "aria-pressed"), "true");

    // Seek.
    await page.evaluate(async () => (await import("/clock.js")).seekTo(2500, false));
    await until(page, () => !document.getElementById("preview").seeking, null, { what: "the seek" });
    assert.ok(Math.abs((await page.evaluate(() => document.getElementById("preview").currentTime)) - 2.5) < 0.05);
    await page.evaluate(async () => (await import("/clock.js")).renderAll());
    assert.equal(await text(page, "timecode"), "0:02 / 0:03");

    // Undo and redo.
    assert.equal(await page.isDisabled("#undoBtn"), true);
    await edit(page, 100);
    await edit(page, 200);
    assert.equal(await text(page, "projectState"), "Proyecto sin guardar");
    assert.ok(await page.evaluate(() => document.getElementById("projectState").classList.contains("dirty")));
    await page.click("#undoBtn");
    assert.equal((await pageState(page)).project.tracks[1].items[0].dest.x, 100);
    await page.keyboard.press("Control+z");
    assert.equal((await pageState(page)).project.tracks[1].items[0].dest.x, 310);
    assert.equal(await page.isDisabled("#undoBtn"), true);
    await page.keyboard.press("Control+y");
    await page.click("#redoBtn");
    assert.equal((await pageState(page)).project.tracks[1].items[0].dest.x, 200);
    assert.equal(await text(page, "tlStatus"), "Rehecho.");

    // Save (the first save asks where), then edit and reopen.
    await page.keyboard.press("Control+s");
    await until(page, () => document.getElementById("projectState").textContent === "uno.cvtclip", null, { what: "the save" });
    const saved = (await pageState(page)).project;
    await page.click("#openProjectBtn");
    await until(page, async () => (await import("/state.js")).state.projectPath !== null && (await import("/state.js")).state.durationMs > 0 && !(await import("/history.js")).history.past.length, null);
    await until(page, async () => (await import("/state.js")).state.project?.tracks[1].items[0].dest.x === 200, null, { what: "the reopened montage" });
    s = await pageState(page);
    // The document spells out the defaults (speed 1, the default fit).
    const plain = (project) =>
      project.tracks.map((t) => ({
        visible: t.visible,
        items: t.items.map((i) => ({ ...i, fit: i.fit || "cover", speed: i.speed ?? 1 })),
      }));
    assert.deepEqual(plain(s.project), plain(saved));
    assert.equal(s.projectPath, doc);
    assert.equal(await text(page, "projectState"), "uno.cvtclip");
    assert.equal(await page.isDisabled("#undoBtn"), true);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("a cut-short fragmented MP4 asks for the repair; no leaves nothing loaded, yes repairs and loads", opts, async () => {
  const dir = tempDir();
  const whole = makeClip(join(dir, "whole.mp4"), { fragmented: true, audio: false });
  const { readFileSync } = await import("node:fs");
  const bytes = readFileSync(whole);
  const cut = join(dir, "cortado.mp4");
  writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length * 0.6)));
  const ed = await openEditor({ dir, dialogs: [cut, false, cut, true] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, () => window.__questions.length === 1, null, { what: "the repair question" });
    await until(page, () => document.getElementById("frameEmpty").textContent.startsWith("Este vídeo no se puede"), null);
    const q = await page.evaluate(() => window.__questions[0]);
    assert.match(q, /^Este vídeo se descargó en fragmentos/);
    assert.match(q, /\n\nArchivo: .*\nEspacio necesario mientras se hace: .*\nTiempo estimado: 0:01\n\n/);
    assert.ok(q.endsWith("El original no se borra hasta que el arreglo está hecho y comprobado.\n\n¿Lo arreglo ahora?"));
    let s = await pageState(page);
    assert.equal(s.sourcePath, null);
    assert.equal(s.project, null);
    assert.ok(await page.evaluate(() => document.getElementById("frameEmpty").classList.contains("error")));

    await page.click("#dropzone");
    await until(page, loaded(cut), cut, { what: "the repaired clip", timeout: 30000 });
    assert.equal(await text(page, "vodProgressText"), "Envoltorio rehecho. Cargando…");
    assert.equal((await pageState(page)).project.tracks.length, 2);
  } finally {
    await ed.close();
  }
});

test("unsaved edits are asked about before a replacing load; failed and stale loads leave the edit alone", opts, async () => {
  const dir = tempDir();
  const a = makeClip(join(dir, "a.mp4"));
  const b = makeClip(join(dir, "b.mp4"), { width: 480, height: 360 });
  const broken = join(dir, "roto.mp4");
  writeFileSync(broken, "esto no es un vídeo");
  const frag = makeClip(join(dir, "frag.mp4"), { fragmented: true, audio: false });
  const ed = await openEditor({ dir, dialogs: [a, b, false, broken, true, true] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, loaded(a), a);
    await edit(page, 42);

    // "No" keeps everything.
    await page.click("#dropzone");
    await until(page, () => window.__questions.length === 1, null, { what: "the dirty question" });
    assert.equal(
      await page.evaluate(() => window.__questions[0]),
      "Tienes un montaje sin guardar. ¿Cargar otro vídeo y descartar esos cambios?",
    );
    await new Promise((r) => setTimeout(r, 300));
    let s = await pageState(page);
    assert.equal(s.sourcePath, a);
    assert.equal(s.project.tracks[1].items[0].dest.x, 42);

    // "Yes" to a file the probe refuses: the edit and its source stay.
    await page.click("#dropzone");
    await until(page, () => document.getElementById("frameEmpty").textContent.startsWith("No se puede abrir «roto.mp4»: no es un vídeo"), null, { what: "the refusal" });
    s = await pageState(page);
    assert.equal(s.sourcePath, a, "a failed load keeps the source of the montage");
    assert.equal(s.project.tracks[1].items[0].dest.x, 42);

    // Two loads at once: the later one wins; the earlier stops at its first answer.
    await page.evaluate(async ([f, bb]) => {
      const { loadFromPath } = await import("/open-video.js");
      loadFromPath(f, null, { asked: true });
      loadFromPath(bb, null, { asked: true });
    }, [frag, b]);
    await until(page, loaded(b), b, { what: "the later load" });
    await new Promise((r) => setTimeout(r, 1500));
    s = await pageState(page);
    assert.equal(s.sourcePath, b);
    assert.equal(s.sourceWidth, 480);
    assert.equal(await page.evaluate(() => window.__questions.length), 2, "the stale load never reached its repair question");
    assert.equal(s.projectPath, null);
    assert.equal(s.dirty, false);

    // The stage takes the 4:3 picture's own shape; the boxes sit on the picture.
    await until(page, () => document.querySelectorAll("#sourceBoxes .layer-box").length === 2, null, { what: "the boxes" });
    const [cont, cam, juego] = await page.evaluate(() =>
      ["#sourceBoxes", '.layer-box[data-id="camara"]', '.layer-box[data-id="gameplay"]'].map((q) => {
        const r = document.querySelector(q).getBoundingClientRect();
        return { x: r.x, y: r.y, w: r.width, h: r.height };
      }),
    );
    const ancho = (cont.h * 4) / 3;
    const izq = cont.x + (cont.w - ancho) / 2;
    assert.ok(Math.abs(cont.w - ancho) <= 1.5, `a ${cont.w}×${cont.h} stage for a 4:3 picture`);
    // The camera region ends on the picture's right edge; the gameplay slice starts 139 of 480 pixels in.
    assert.ok(Math.abs(cam.x + cam.w - (izq + ancho)) <= 1.5, `camera box ends at ${cam.x + cam.w}, picture at ${izq + ancho}`);
    assert.ok(Math.abs(cam.y + cam.h - (cont.y + cont.h)) <= 1.5);
    assert.ok(Math.abs(juego.x - (izq + (139 / 480) * ancho)) <= 1.5, `gameplay box at ${juego.x}`);
    assert.ok(Math.abs(juego.w - (203 / 480) * ancho) <= 1.5);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, the webcam button waits for a project, undo and redo leave it unsaved, a dismissed export says so`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2 });
    // The clip, then a dismissed save dialog for the export.
    const ed = await openTarget(target, { dir, dialogs: [clip, null] });
    const { page } = ed;
    try {
      assert.equal(await page.evaluate(() => document.getElementById("webcamBtn").disabled), true, "no project yet");
      await page.click("#dropzone");
      await until(page, loaded(clip), clip, { what: "the clip", timeout: 30000 });
      await until(page, () => !document.getElementById("webcamBtn").disabled, null, { what: "the timeline's redraw" });

      await edit(page, 100);
      const dirtyAfter = async (button) => {
        await page.evaluate(async () => ((await import("/state.js")).state.dirty = false)); // as a save leaves it
        await page.click(button);
        return page.evaluate(async () => (await import("/state.js")).state.dirty);
      };
      assert.equal(await dirtyAfter("#undoBtn"), true, "back at the state before the edit, still unsaved");
      assert.equal(await dirtyAfter("#redoBtn"), true);

      await page.click('.rail-tab[data-section="exportar"]');
      await page.click("#exportBtn");
      const shown = await until(page, () => {
        const t = document.getElementById("progressLabel").textContent;
        return t.startsWith("Falló") ? t : null;
      }, null, { what: "the export's answer", timeout: 30000 });
      assert.equal(shown, "Falló la exportación: Exportación cancelada");
    } finally {
      await ed.close();
    }
  });
}

// Space after a button pressed with the pointer plays or pauses; a button
// reached with Tab takes Space as its own press; a press outside a text field
// ends the typing there.
for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, Space plays and pauses after a click on a button or outside a field, and presses a button reached with Tab`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "largo.mp4"), { seconds: 10, width: 320, height: 180 });
    const ed = await openTarget(target, { dir, dialogs: [clip] });
    const { page } = ed;
    const now = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const items = state.project.tracks.flatMap((t) => t.items);
        return { playing: state.clock.playing, tMs: state.clock.tMs, items: items.length, titles: items.filter((i) => i.kind.type === "text").length };
      });
    // A key pressed and handled whole: a button's press by Space comes with the key's release.
    const press = async (key) => {
      const n = await page.evaluate(() => window.__keysHandled);
      await page.press(key);
      await until(page, (k) => window.__keysHandled > k, n, { what: `${key} handled` });
      return now();
    };
    const clicked = async (button, done, what) => {
      await page.click(button);
      await until(page, done, null, { what });
      return now();
    };
    const playing = async () => (await import("/state.js")).state.clock.playing;
    const paused = async () => !(await import("/state.js")).state.clock.playing;
    try {
      await page.click("#dropzone");
      await until(page, loaded(clip), clip, { what: "the clip", timeout: 30000 });
      await page.evaluate(() => {
        window.__keysHandled = 0;
        document.addEventListener("keyup", () => setTimeout(() => (window.__keysHandled += 1)), true);
      });

      await clicked("#playBtn", async () => (await import("/state.js")).state.clock.tMs > 1000, "playback past 1 s");
      assert.equal((await press("Space")).playing, false, "Space after Reproducir pauses");
      assert.equal((await press("Space")).playing, true, "and plays again");
      await clicked("#pauseBtn", paused, "the pause");
      assert.equal((await press("Space")).playing, true, "Space after Pausa plays");
      assert.equal((await press("Space")).playing, false);

      const cut = await clicked("#splitBtn", async () => (await import("/state.js")).state.project.tracks.flatMap((t) => t.items).length > 2, "the cut");
      const afterCut = await press("Space");
      assert.deepEqual([afterCut.items, afterCut.playing], [cut.items, true], "Space after «Cortar aquí» plays and cuts nothing");
      await press("Space");
      const title = await clicked("#addTitleBtn", async () => (await import("/state.js")).state.project.tracks.some((t) => t.items.some((i) => i.kind.type === "text")), "the title");
      const afterTitle = await press("Space");
      assert.deepEqual([afterTitle.titles, afterTitle.playing], [title.titles, true], "Space after Rótulo plays and adds no title");

      // Reproducir has the pointer's focus; two Tabs bring the keyboard's to Parar.
      await clicked("#playBtn", playing, "playback");
      await page.press("Tab");
      await page.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.id), "stopBtn");
      const stopped = await press("Space");
      assert.deepEqual([stopped.playing, stopped.tMs], [false, 0], "Space pressed Parar");

      // After typing in the link field, a press on the trim bar or on a block
      // (gestures that keep the press's default from the browser) ends the
      // typing: Space plays or pauses and types nothing.
      const link = "https://clips.twitch.tv/Jugada";
      const block = await page.evaluate(() => {
        const b = document.querySelector(".tl-item").getBoundingClientRect();
        return { id: document.querySelector(".tl-item").dataset.id, width: b.width, height: b.height };
      });
      const outside = [
        ["the trim bar", "#trimTrack", 40, 6, true],
        ["a block of the timeline", `.tl-item[data-id="${block.id}"]`, block.width / 2, block.height / 2, false],
      ];
      for (const [what, selector, x, y, playsAfter] of outside) {
        await page.fill("#twitchUrl", link);
        assert.equal(await page.evaluate(() => document.activeElement.id), "twitchUrl");
        await page.clickAt(selector, x, y);
        assert.equal((await press("Space")).playing, playsAfter, `Space after a press on ${what}`);
        assert.equal(await page.evaluate(() => document.getElementById("twitchUrl").value), link, `${what}: nothing typed`);
      }
    } finally {
      await ed.close();
    }
  });
}

// Undo and redo reach a text field that has the focus: it shows what the
// montage holds, the caret where the change ends, and the next key goes on
// from there. Ctrl+Z in the field is the editor's undo, never the field's own.
for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(120000) };
  test(`in the ${target}, Ctrl+Z in a title's field or a word's shows what undo restores, and typing goes on from it`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip] });
    const { page } = ed;
    const title = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const f = document.getElementById("titleText");
        const item = state.project.tracks.flatMap((t) => t.items).find((i) => i.kind.type === "text");
        return { field: f.value, held: item?.kind.content, focused: document.activeElement === f, caret: [f.selectionStart, f.selectionEnd] };
      });
    const word = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const f = document.querySelector('#transcriptWords [data-index="1"] input');
        return { field: f.value, held: state.transcriptionWords[1].text, focused: document.activeElement === f, caret: [f.selectionStart, f.selectionEnd] };
      });
    const shows = (text) => ({ field: text, held: text, focused: true, caret: [text.length, text.length] });
    try {
      await page.click("#dropzone");
      await until(page, loaded(clip), clip, { what: "the clip", timeout: 30000 });
      await until(page, () => !document.getElementById("addTitleBtn").disabled, null, { what: "the timeline's tools" });
      await page.click("#addTitleBtn");
      await until(page, () => !document.getElementById("titleEditor").hidden, null, { what: "the title editor" });
      await page.click('.rail-tab[data-section="capas"]');
      await page.click("#titleText");
      await page.type("Hola");
      assert.deepEqual(await settled(title, shows("Hola")), shows("Hola"));
      await page.press("Control+z");
      assert.deepEqual(await settled(title, shows("Hol")), shows("Hol"), "the field shows what undo restored");
      await page.type("s");
      assert.deepEqual(await settled(title, shows("Hols")), shows("Hols"), "typing goes on from what the field shows");
      await page.press("Control+z");
      assert.deepEqual(await settled(title, shows("Hol")), shows("Hol"));
      await page.press("Control+y");
      assert.deepEqual(await settled(title, shows("Hols")), shows("Hols"), "redo shows the text again, the caret after it");
      await page.type("!");
      assert.deepEqual(await settled(title, shows("Hols!")), shows("Hols!"));

      // A word of the transcript: its field is drawn again under the caret.
      await showTranscript(page, ["hola", "mundo"]);
      const field = '#transcriptWords [data-index="1"] input';
      await page.click(field);
      await page.evaluate((s) => document.querySelector(s).setSelectionRange(5, 5), field);
      await page.type("s");
      assert.deepEqual(await settled(word, shows("mundos")), shows("mundos"));
      await page.press("Control+z");
      assert.deepEqual(await settled(word, shows("mundo")), shows("mundo"), "the word's field keeps the focus and shows the undo");
      await page.type("!");
      assert.deepEqual(await settled(word, shows("mundo!")), shows("mundo!"));
    } finally {
      await ed.close();
    }
  });
}

// A title as a Spanish user types it: in the window with the keyboard's own
// keys (a Spanish layout, through the X server and the toolkit's input
// method), in Chromium with the browser's key and input-method events.
// Undoing a new title's first key keeps that title selected with its field
// focused; an accent's dead key leaves its mark in the field only, and the
// accented letter is one step; the title's names follow its text.
for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(150000) };
  test(`in the ${target}, a new title keeps its keys through Ctrl+Z, an accented letter is one step, and its names follow the text`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip], keyboard: "es" });
    const { page } = ed;
    // The titles' texts in the montage, which one is selected, and what the
    // title editor's field shows (null when the editor is hidden).
    const titles = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const f = document.getElementById("titleText");
        const all = state.project.tracks.flatMap((t) => t.items).filter((i) => i.kind.type === "text");
        return {
          texts: all.map((i) => i.kind.content),
          selected: all.findIndex((i) => i.id === state.selectedId),
          field: document.getElementById("titleEditor").hidden ? null : f.value,
          focused: document.activeElement === f,
        };
      });
    const expectTitles = async (expected, message) => assert.deepEqual(await settled(titles, expected), expected, message);
    // Every place that names the selected title.
    const names = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const id = state.selectedId;
        const text = (selector) => document.querySelector(selector)?.textContent ?? null;
        return {
          heading: text("#layerSizeName"),
          onScreenNow: text("#layerList li.selected > span:not(.swatch)"),
          box: text(`.layer-box[data-id="${id}"] .layer-box-label`),
          block: text(`.tl-item[data-id="${id}"] .tl-label`),
        };
      });
    const named = (name) => ({ heading: name, onScreenNow: name, box: name, block: name });
    try {
      await openForTitles(page, clip);

      // Nothing selected before: the first key undone leaves the title selected, its field focused.
      await addTitle(page, 1);
      await page.type("H");
      await expectTitles({ texts: ["H"], selected: 0, field: "H", focused: true });
      await page.press("Control+z");
      await expectTitles({ texts: [""], selected: 0, field: "", focused: true }, "the new title stays selected, its field focused");
      await page.type("Dos");
      await expectTitles({ texts: ["Dos"], selected: 0, field: "Dos", focused: true }, "the next keys go into it");
      assert.deepEqual(await settled(names, named("Dos")), named("Dos"), "the names follow the text");

      // With a title selected before, undoing the new one's first key neither selects nor feeds the other.
      await addTitle(page, 2);
      await page.type("x");
      await expectTitles({ texts: ["Dos", "x"], selected: 1, field: "x", focused: true });
      await page.press("Control+z");
      await expectTitles({ texts: ["Dos", ""], selected: 1, field: "", focused: true }, "the new title stays selected");

      // An accent's dead key: its mark waits in the field, the montage holds what is committed.
      await page.type("caf");
      await page.deadAcute();
      await expectTitles({ texts: ["Dos", "caf"], selected: 1, field: "caf´", focused: true }, "the waiting accent stays in the field");
      await page.type("es");
      await expectTitles({ texts: ["Dos", "cafés"], selected: 1, field: "cafés", focused: true });
      assert.deepEqual(await settled(names, named("cafés")), named("cafés"));

      // Undo walks the letters back one at a time, the accented one as one, then the title itself.
      for (const text of ["café", "caf", "ca", "c", ""]) {
        await page.press("Control+z");
        await expectTitles({ texts: ["Dos", text], selected: 1, field: text, focused: true }, `undo back to «${text}»`);
      }
      await page.press("Control+z");
      await expectTitles({ texts: ["Dos"], selected: 0, field: "Dos", focused: true }, "undoing the insertion takes the new title away");
      assert.deepEqual(await settled(names, named("Dos")), named("Dos"));

      // A word of the transcript takes an accent the same way.
      await showTranscript(page, ["un", "caf"]);
      const field = '#transcriptWords [data-index="1"] input';
      const word = () =>
        page.evaluate(async (s) => {
          const { state } = await import("/state.js");
          const f = document.querySelector(s);
          return { field: f.value, held: state.transcriptionWords[1].text, focused: document.activeElement === f };
        }, field);
      const expectWord = async (expected, message) => assert.deepEqual(await settled(word, expected), expected, message);
      await page.click(field);
      await page.evaluate((s) => document.querySelector(s).setSelectionRange(3, 3), field);
      await page.deadAcute();
      await expectWord({ field: "caf´", held: "caf", focused: true }, "the waiting accent stays in the word's field");
      await page.type("e");
      await expectWord({ field: "café", held: "café", focused: true });
      await page.press("Control+z");
      await expectWord({ field: "caf", held: "caf", focused: true }, "one undo takes the accented letter away");
      await page.press("Control+y");
      await expectWord({ field: "café", held: "café", focused: true });
    } finally {
      await ed.close();
    }
  });
}

// Undo and redo leave the user in the item the step changed, whatever was
// picked since (picking takes no step): it is selected, its editor shows,
// and the next keys and presses go to it. An undo pressed while an accent
// waits loses none of the keys typed after it.
for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(150000) };
  test(`in the ${target}, undo and redo go to the item they change, and keys after an undo under a waiting accent are kept`, targetOpts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip], keyboard: "es" });
    const { page } = ed;
    // The titles' texts, the selected item (a title's index, or "clip"), the
    // clip's speed, the editor shown, and what the title field shows.
    const seen = () =>
      page.evaluate(async () => {
        const { state } = await import("/state.js");
        const items = state.project.tracks.flatMap((t) => t.items);
        const titles = items.filter((i) => i.kind.type === "text");
        const clip = items.find((i) => i.kind.type === "video");
        const f = document.getElementById("titleText");
        const editor = !document.getElementById("titleEditor").hidden ? "title" : !document.getElementById("speedField").hidden ? "speed" : null;
        return {
          texts: titles.map((i) => i.kind.content),
          selected: state.selectedId === clip.id ? "clip" : titles.findIndex((i) => i.id === state.selectedId),
          speed: clip.speed ?? 1,
          editor,
          field: editor === "title" ? f.value : null,
          focused: document.activeElement === f,
        };
      });
    const expect = async (expected, message) => assert.deepEqual(await settled(seen, expected), expected, message);
    const ids = () =>
      page.evaluate(async () => {
        const items = (await import("/state.js")).state.project.tracks.flatMap((t) => t.items);
        return { titles: items.filter((i) => i.kind.type === "text").map((i) => i.id), clip: items.find((i) => i.kind.type === "video").id };
      });
    // A press on an item's block on the timeline.
    const pick = async (id) => {
      await page.click(`.tl-item[data-id="${id}"]`);
      await until(page, async (i) => (await import("/state.js")).state.selectedId === i, id, { what: `${id} selected` });
    };
    try {
      await openForTitles(page, clip);
      await addTitle(page, 1);
      await page.type("Uno");
      await addTitle(page, 2);
      await page.type("Dos");
      const { titles: [first, second], clip: clipId } = await ids();
      let speed = 1;
      const title = (texts, selected, field, focused) => ({ texts, selected, speed, editor: "title", field, focused });

      // The user's sequence: a key into each title, then Ctrl+Z and a key.
      await pick(first);
      await page.click("#titleText");
      await page.type("a");
      await pick(second);
      await page.click("#titleText");
      await page.type("b");
      await expect(title(["Unoa", "Dosb"], 1, "Dosb", true));
      await page.press("Control+z");
      await expect(title(["Unoa", "Dos"], 1, "Dos", true), "the undone key's title stays selected, its field focused");
      await page.type("c");
      await expect(title(["Unoa", "Dosc"], 1, "Dosc", true), "the next key goes into it");
      // Picked away: undo and redo come back to the title they change.
      await pick(first);
      await page.press("Control+z");
      await expect(title(["Unoa", "Dos"], 1, "Dos", false), "undo selects the title it changed");
      await pick(first);
      await page.press("Control+y");
      await expect(title(["Unoa", "Dosc"], 1, "Dosc", false), "redo selects the title it changed");

      // A clip's speed undone with a title picked: the clip, its speed panel, and the next press goes to it.
      await pick(clipId);
      await page.click("#speedUpBtn");
      await expect({ texts: ["Unoa", "Dosc"], selected: "clip", speed: 1.5, editor: "speed", field: null, focused: false });
      await pick(first);
      await page.press("Control+z");
      await expect({ texts: ["Unoa", "Dosc"], selected: "clip", speed: 1, editor: "speed", field: null, focused: false }, "the clip whose speed came back");
      await page.click("#speedUpBtn");
      await expect({ texts: ["Unoa", "Dosc"], selected: "clip", speed: 1.5, editor: "speed", field: null, focused: false }, "the next press goes to the clip");
      speed = 1.5;

      // Ctrl+Z while an accent waits. Chromium hands the key to the page: the
      // accent is given up and the last key undone. The window's input method
      // keeps the key for itself and puts the accent before the next letter.
      // Either way every key typed after it reaches the montage.
      await addTitle(page, 3);
      await page.type("caf");
      await page.deadAcute();
      await expect(title(["Unoa", "Dosc", "caf"], 2, "caf\u00b4", true), "the waiting accent stays in the field");
      await page.press("Control+z");
      const [afterUndo, typed, undoneAgain] = target === "chromium" ? ["ca", "caxy", "cax"] : ["caf", "caf\u00b4xy", "caf\u00b4x"];
      await expect(title(["Unoa", "Dosc", afterUndo], 2, target === "chromium" ? afterUndo : "caf\u00b4", true), "Ctrl+Z under the accent");
      await page.type("xy");
      await expect(title(["Unoa", "Dosc", typed], 2, typed, true), "the keys typed after it are in the montage");
      await page.press("Control+z");
      await expect(title(["Unoa", "Dosc", undoneAgain], 2, undoneAgain, true), "and undo takes them back one by one");
    } finally {
      await ed.close();
    }
  });
}

// Laying out and cutting a montage with real pointer gestures, against the
// real backend under `serve`.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  faceDetectorMissing,
  makeClip,
  openEditor,
  pageState,
  requirePresent,
  scaled,
  skipReason,
  skipWithout,
  tempDir,
  until,
} from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(120000) };

async function load(dialogs = [], dir = tempDir(), clip = makeClip(join(dir, "uno.mp4"), { seconds: 4, audio: false })) {
  const ed = await openEditor({ dir, dialogs: [clip, ...dialogs] });
  await ed.page.click("#dropzone");
  await until(ed.page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
  await until(ed.page, () => document.querySelectorAll(".tl-item").length > 0, null, { what: "the lanes" });
  return ed;
}

const historySteps = (page) => page.evaluate(async () => (await import("/history.js")).history.past.length);
const items = async (page) =>
  (await pageState(page)).project.tracks.map((t) => t.items.map((i) => [i.id, i.start_ms, i.duration_ms]));

async function drag(page, selector, { from = "center", dx = 0, dy = 0, steps = 12 } = {}) {
  const b = await page.locator(selector).first().boundingBox();
  assert.ok(b, `no ${selector} on screen`);
  const x = from === "center" ? b.x + b.width / 2 : from === "left" ? b.x + 2 : b.x + b.width - 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  // The magnets arrive after the press; let them in before the last move.
  await page.waitForTimeout(150);
  await page.mouse.move(x + dx + 0.5, y + dy, { steps: 1 });
  await page.mouse.up();
}

async function edited(page, before) {
  await until(page, async (n) => (await import("/history.js")).history.past.length > n, before, { what: "an edit" });
}

// Seconds to lane pixels: the lanes show the whole montage at zoom 1.
async function pxPerMs(page) {
  return page.evaluate(async () => {
    const { timelineTotalMs } = await import("/timeline.js");
    return document.querySelector(".tl-body").clientWidth / timelineTotalMs();
  });
}

test("timeline: split, move to another track with snapping, trim to the limit, delete and close, five tracks", opts, async () => {
  const ed = await load();
  const { page } = ed;
  try {
    assert.deepEqual(await items(page), [[["gameplay", 0, 4000]], [["camara", 0, 4000]]]);
    const ppm = await pxPerMs(page);

    // Split at the playhead: both tracks cut at 2 s, one undo step.
    await page.evaluate(async () => (await import("/clock.js")).seekTo(2000, false));
    let n = await historySteps(page);
    await page.click("#splitBtn");
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    let t = await items(page);
    assert.deepEqual(t.map((tr) => tr.map((i) => [i[1], i[2]])), [[[0, 2000], [2000, 2000]], [[0, 2000], [2000, 2000]]]);
    const [secondId] = t[1][1];

    // A third track, then the second camera piece dragged down onto it and
    // a little off in time: it snaps back to the 2 s edge.
    n = await historySteps(page);
    await page.click("#addTrackBtn");
    await edited(page, n);
    n = await historySteps(page);
    const off = Math.max(3, Math.round(ppm * 40));
    await drag(page, `.tl-item[data-id="${secondId}"]`, { dx: off, dy: 30 });
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1, "a drag is one step");
    t = await items(page);
    assert.deepEqual(t[2], [[secondId, 2000, 2000]]);
    assert.equal(t[1].length, 1);

    // Its left edge pulled far left stops where the source begins (0 ms).
    n = await historySteps(page);
    await drag(page, `.tl-item[data-id="${secondId}"] .tl-edge.left`, { from: "left", dx: -ppm * 3500 });
    await edited(page, n);
    t = await items(page);
    assert.deepEqual(t[2], [[secondId, 0, 4000]]);
    let s = await pageState(page);
    assert.equal(s.project.tracks[2].items[0].kind.source_in_ms, 0);

    // The right edge of the first gameplay piece cannot pass the next piece.
    n = await historySteps(page);
    const firstId = t[0][0][0];
    await drag(page, `.tl-item[data-id="${firstId}"] .tl-edge.right`, { from: "right", dx: ppm * 1500 });
    await page.waitForTimeout(300);
    assert.equal(await historySteps(page), n, "a trim that changes nothing is no edit");
    assert.deepEqual((await items(page))[0][0], [firstId, 0, 2000]);

    // Delete the first gameplay piece: the gap closes.
    await page.click(`.tl-item[data-id="${firstId}"] .tl-label`, { force: true });
    n = await historySteps(page);
    await page.click("#removeItemBtn");
    await edited(page, n);
    t = await items(page);
    assert.equal(t[0].length, 1);
    assert.equal(t[0][0][1], 0);

    // The track eye hides the track, marks the montage changed and is one step.
    await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
    n = await historySteps(page);
    await page.click('.tl-lane[data-track="0"] .tl-eye');
    s = await pageState(page);
    assert.equal(s.project.tracks[0].visible, false);
    assert.equal(s.dirty, true);
    assert.equal(await historySteps(page), n + 1);

    // Tracks up to five; the button then refuses, and so does the backend.
    while (!(await page.isDisabled("#addTrackBtn"))) {
      n = await historySteps(page);
      await page.click("#addTrackBtn");
      await edited(page, n);
    }
    assert.equal((await pageState(page)).project.tracks.length, 5);
    const ok = await page.evaluate(async () => (await import("/model.js")).applyOps({ op: "add_track" }));
    assert.equal(ok, false);
    assert.notEqual(await page.textContent("#tlStatus"), "");
    assert.equal((await pageState(page)).project.tracks.length, 5);

    // Undo walks back one edit at a time, and undo and redo leave the
    // project unsaved whatever state they reach.
    await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
    await page.click("#undoBtn");
    s = await pageState(page);
    assert.equal(s.project.tracks.length, 4);
    assert.equal(s.dirty, true);
    await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
    await page.click("#redoBtn");
    s = await pageState(page);
    assert.equal(s.project.tracks.length, 5);
    assert.equal(s.dirty, true);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// What the lanes show against what the project says: per lane, each block's
// id, its place and length in lane pixels, and whether it is still displaced.
async function lanesOutside(page) {
  return page.evaluate(async () => {
    const { state } = await import("/state.js");
    const { timelineTotalMs } = await import("/timeline.js");
    const total = timelineTotalMs();
    const failures = [];
    const lanes = [...document.querySelectorAll(".tl-lane")];
    if (lanes.length !== state.project.tracks.length) failures.push(`${lanes.length} lanes`);
    state.project.tracks.forEach((track, t) => {
      const body = lanes[t]?.querySelector(".tl-body");
      if (!body) return;
      const cb = body.getBoundingClientRect();
      const blocks = [...body.querySelectorAll(".tl-item")];
      const ids = blocks.map((b) => b.dataset.id).join();
      if (ids !== track.items.map((i) => i.id).join()) failures.push(`lane ${t}: ${ids}`);
      if (body.classList.contains("hidden") !== (track.visible === false)) failures.push(`lane ${t}: hidden mark`);
      blocks.forEach((b, i) => {
        const item = track.items[i];
        const r = b.getBoundingClientRect();
        const x = ((r.left - cb.left) / cb.width) * total;
        const w = (r.width / cb.width) * total;
        const tolerance = (1 / cb.width) * total;
        if (!item || Math.abs(x - item.start_ms) > tolerance || Math.abs(w - item.duration_ms) > tolerance || Math.abs(r.top - cb.top) > 4) {
          failures.push(`${b.dataset.id} at ${Math.round(x)}+${Math.round(w)} top ${Math.round(r.top - cb.top)}`);
        }
      });
    });
    return failures;
  });
}

test("timeline: the lanes follow the project through track moves, a refused drag, a removed track and undo", opts, async () => {
  const ed = await load();
  const { page } = ed;
  try {
    const ops = (...o) => page.evaluate(async (o) => (await import("/model.js")).applyOps(...o), o);
    assert.equal(await ops({ op: "split_all", at_ms: 2000 }, { op: "add_track" }), true);
    assert.equal(await ops({ op: "move_track", from: 0, to: 2 }), true);
    let s = await pageState(page);
    assert.deepEqual(s.project.tracks.map((t) => t.items.length), [2, 0, 2]);
    assert.deepEqual(await lanesOutside(page), []);

    // Onto the piece before it: refused, and the block goes back.
    const [firstId, secondId] = s.project.tracks[2].items.map((i) => i.id);
    const n = await historySteps(page);
    await drag(page, `.tl-item[data-id="${secondId}"]`, { dx: -(await pxPerMs(page)) * 1000, dy: 0 });
    await page.waitForTimeout(500);
    assert.equal(await historySteps(page), n);
    assert.deepEqual((await items(page))[2], [[firstId, 0, 2000], [secondId, 2000, 2000]]);
    assert.deepEqual(await lanesOutside(page), []);

    // The remove button of the first lane and the eye of what was the third
    // act on the tracks in their places at the time of the click.
    await page.click('.tl-lane[data-track="0"] .tl-remove');
    await until(page, async () => (await import("/state.js")).state.project.tracks.length === 2, null, { what: "the removal" });
    assert.deepEqual(await lanesOutside(page), []);
    await page.click('.tl-lane[data-track="1"] .tl-eye');
    s = await pageState(page);
    assert.deepEqual(s.project.tracks.map((t) => t.visible !== false), [true, false]);
    assert.deepEqual(s.project.tracks[1].items.map((i) => i.id), [firstId, secondId]);
    assert.deepEqual(await lanesOutside(page), []);

    await page.click("#undoBtn");
    await page.click("#undoBtn");
    assert.equal((await pageState(page)).project.tracks.length, 3);
    assert.deepEqual(await lanesOutside(page), []);
    await page.click(`.tl-item[data-id="${firstId}"] .tl-label`, { force: true });
    assert.deepEqual(
      await page.$$eval(".tl-item.selected", (bs) => bs.map((b) => b.dataset.id)),
      [firstId],
    );
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("boxes: drag and resize on both stages hold the edges and the 24 px side, one step per drag", opts, async () => {
  const ed = await load();
  const { page } = ed;
  try {
    const rect = async (stage, id) => {
      const s = await pageState(page);
      const item = s.project.tracks.flatMap((t) => t.items).find((i) => i.id === id);
      return stage === "source" ? item.source_rect : item.dest;
    };
    for (const stage of ["source", "result"]) {
      await page.click(stage === "source" ? "#tabSource" : "#tabResult");
      const cont = stage === "source" ? "#sourceBoxes" : "#destBoxes";
      await until(page, (c) => document.querySelectorAll(`${c} .layer-box`).length === 2, cont, { what: "boxes" });
      const W = stage === "source" ? 640 : 1080;
      const H = stage === "source" ? 360 : 1920;
      const box = `${cont} .layer-box[data-id="camara"]`;
      // Bring it to the front so the pointer reaches it.
      await page.evaluate((sel) => (document.querySelector(sel).style.zIndex = 5), box);
      const r0 = await rect(stage, "camara");

      // Dragged far past the left and top edge: it stops there, size kept.
      let n = await historySteps(page);
      await drag(page, box, { dx: -2000, dy: -2000, steps: 20 });
      assert.equal(await historySteps(page), n + 1, "a drag is one step");
      let r = await rect(stage, "camara");
      assert.deepEqual(r, { x: 0, y: 0, width: r0.width, height: r0.height });

      // North-west corner pulled past the opposite one: 24×24, south-east corner in place.
      await page.evaluate((sel) => (document.querySelector(sel).style.zIndex = 5), box);
      n = await historySteps(page);
      const hb = await page.locator(`${box} .handle.nw`).boundingBox();
      await page.mouse.move(hb.x + 5, hb.y + 5);
      await page.mouse.down();
      await page.mouse.move(hb.x + 3000, hb.y + 3000, { steps: 10 });
      await page.mouse.up();
      assert.equal(await historySteps(page), n + 1);
      r = await rect(stage, "camara");
      assert.deepEqual(r, { x: r0.width - 24, y: r0.height - 24, width: 24, height: 24 });
      assert.ok(r0.width < W && r0.height < H);
      const s = await pageState(page);
      assert.equal(s.dirty, true);
    }
    // Undo restores the rectangle from before the last drag.
    await page.click("#undoBtn");
    const d = await rect("result", "camara");
    assert.notEqual(d.width, 24);
    await page.click("#redoBtn");

    // The width slider on the result stage: half the canvas, and the 24 px
    // source region now stretched far past the warning threshold.
    await page.click('.rail-tab[data-section="capas"]');
    await page.click('#layerList li:has-text("camara")');
    await until(page, () => !document.getElementById("layerSize").hidden, null, { what: "the size panel" });
    await page.evaluate(() => {
      const s = document.getElementById("sizeW");
      s.value = "50";
      s.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.deepEqual(await rect("result", "camara"), { x: 436, y: 316, width: 540, height: 24 });
    assert.equal(await page.textContent("#sizeWOut"), "50%");
    assert.equal(
      await page.textContent("#qualityWarn"),
      "Esta capa se amplía 22.5× y perderá nitidez. Agranda su recuadro en «Origen 16:9» o dale menos sitio en el lienzo.",
    );
    const n = await historySteps(page);
    await page.selectOption("#fitMode", "contain");
    const s = await pageState(page);
    assert.equal(s.project.tracks[1].items[0].fit, "contain");
    assert.equal(await historySteps(page), n + 1);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("titles, speed steps and a picture through the picker, each one undo step", opts, async () => {
  const dir = tempDir();
  const png = join(dir, "foto.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", png]);
  const ed = await load([png], dir);
  const { page } = ed;
  try {
    const item = async (id) => (await pageState(page)).project.tracks.flatMap((t) => t.items).find((i) => i.id === id);

    // A title at the playhead: both tracks are busy there, so a track is
    // added first (its own step) and the title goes on it.
    await page.click('.rail-tab[data-section="capas"]');
    let n = await historySteps(page);
    await page.click("#addTitleBtn");
    await until(page, () => !document.getElementById("titleEditor").hidden, null, { what: "the title editor" });
    assert.equal(await historySteps(page), n + 2);
    let s = await pageState(page);
    assert.equal(s.project.tracks.length, 3);
    const id = s.selectedId;
    assert.match(id, /^texto_/);
    assert.equal(await page.textContent("#tlStatus"), "Rótulo añadido. Escribe el texto en el panel «En pantalla ahora».");
    assert.equal(await page.isVisible("#layerSize"), true);
    assert.equal(await page.isHidden("#fitField"), true, "a title crops nothing");
    // Past its end the title stays selected; only its size controls wait for it to be on screen.
    const goTo = (ms) =>
      page.evaluate(async (t) => {
        const clock = await import("/clock.js");
        clock.seekTo(t, false);
        clock.renderAll();
      }, ms);
    await goTo(3000);
    assert.equal((await pageState(page)).selectedId, id);
    assert.equal(await page.isHidden("#layerSize"), true);
    await goTo(0);
    assert.equal(await page.isVisible("#layerSize"), true);

    n = await historySteps(page);
    await page.fill("#titleText", "Hola mundo");
    await page.fill("#titleColor", "#00ff00");
    const fonts = await page.$$eval("#fontSelect option", (os) => os.map((o) => o.value));
    if (fonts.length) await page.selectOption("#fontSelect", fonts[fonts.length - 1]);
    let t = await item(id);
    assert.equal(t.kind.content, "Hola mundo");
    assert.equal(t.kind.color_rgb, 0x00ff00);
    if (fonts.length) assert.equal(t.kind.font_path, fonts[fonts.length - 1]);
    assert.equal(await historySteps(page), n + 2 + (fonts.length ? 1 : 0));
    assert.equal(await page.textContent(`.tl-item[data-id="${id}"] .tl-label`), "Hola mundo");
    await page.click("#undoBtn");
    if (fonts.length) await page.click("#undoBtn");
    assert.equal((await item(id)).kind.color_rgb, 0xffffff);
    assert.equal(await page.inputValue("#titleColor"), "#ffffff");

    // Speed by steps on the gameplay stretch.
    await page.click('.tl-item[data-id="gameplay"] .tl-label', { force: true });
    await until(page, () => !document.getElementById("speedField").hidden, null, { what: "the speed panel" });
    assert.equal(await page.isVisible("#titleEditor"), false);
    for (const expected of [1.5, 2.5, 3]) {
      await page.click("#speedUpBtn");
      assert.equal((await item("gameplay")).speed, expected);
    }
    assert.equal(await page.isDisabled("#speedUpBtn"), true);
    assert.equal(await page.textContent("#speedOut"), "+2x · 3,00×");
    await page.selectOption("#speed", "0.3333");
    assert.equal((await item("gameplay")).speed, 1 / 3);
    assert.equal(await page.isDisabled("#speedDownBtn"), true);
    await page.click("#undoBtn");
    assert.equal((await item("gameplay")).speed, 3);

    // A picture through the scripted picker: an image item and its path kept.
    n = await historySteps(page);
    await page.click("#addImageBtn");
    await until(
      page,
      async () => (await import("/state.js")).state.project.tracks.some((t) => t.items.some((i) => i.kind.type === "image")),
      null,
      { what: "the picture" },
    );
    s = await pageState(page);
    const img = s.project.tracks.flatMap((tr) => tr.items).find((i) => i.kind.type === "image");
    assert.equal(img.kind.source_id, png);
    assert.deepEqual(img.dest, { x: 140, y: 1200, width: 800, height: 500 });
    assert.deepEqual(s.imageSources, [png]);
    await page.click(`.tl-item[data-id="${img.id}"] .tl-label`, { force: true });
    assert.equal(await page.isVisible("#fitField"), true, "a picture can be fitted");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

const ASTRONAUT = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures/astronaut.png");

const noDetector = faceDetectorMissing();

// The steps share one editor on a clip with two faces, each from where the
// last one left the montage.
describe("a montage of a clip with two faces", { skip: opts.skip || (skipWithout(noDetector) ?? false) }, () => {
  let dir;
  let ed;
  let page;
  before(async () => {
    requirePresent(noDetector);
    // Two faces on a moving picture, found by the real detector beside the editor.
    dir = tempDir();
    const clip = join(dir, "caras.mp4");
    execFileSync("ffmpeg", [
      "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4",
      "-i", ASTRONAUT,
      "-filter_complex", "[1:v]scale=120:120,split[a][b];[0:v][a]overlay=480:20[v];[v][b]overlay=40:220",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip,
    ]);
    ed = await load([], dir, clip);
    page = ed.page;
  }, { timeout: opts.timeout });
  after(() => ed?.close());

  const block = (id) => `.tl-item[data-id="${id}"]`;
  const marks = () =>
    page.$$eval(".tl-item", (bs) => bs.map((b) => [b.dataset.id, b.classList.contains("selected"), b.classList.contains("co-selected")]));
  const statusText = () => page.textContent("#tlStatus");
  const webcamNote = () => page.textContent("#webcamNote");
  const onTrack = async (t) => (await pageState(page)).project.tracks[t]?.items;

  test("timeline zoom is a view: the buttons, Ctrl + wheel around the pointer, the playhead followed, no edit", opts, async () => {
    await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
    const zoomLevel = () => page.textContent("#zoomLevel");
    const zoom = async () => (await pageState(page)).zoom;

    // Zooming is a view of the lanes: no edit, nothing unsaved.
    const n0 = await historySteps(page);
    await page.click("#zoomInBtn");
    assert.equal(await zoomLevel(), "1,5×");
    for (let i = 0; i < 9; i++) await page.click("#zoomInBtn");
    assert.equal(await zoomLevel(), "40×");
    assert.equal(await zoom(), 40);
    assert.equal(await page.isDisabled("#zoomInBtn"), true);
    assert.equal(await page.$eval("#tlLanes", (l) => l.style.width), "4000%");
    await page.click("#zoomOutBtn");
    assert.equal(await zoomLevel(), "27×");
    await page.click("#zoomResetBtn");
    assert.equal(await zoomLevel(), "1,0×");
    assert.equal(await page.isDisabled("#zoomOutBtn"), true);

    // Ctrl + wheel zooms by 1.25 keeping the spot under the pointer; the wheel alone does not zoom.
    const wrap = await page.locator("#tlLanesWrap").boundingBox();
    const ax = Math.round(wrap.width * 0.8);
    await page.mouse.move(wrap.x + ax, wrap.y + 12);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(100);
    assert.equal(await zoom(), 1);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await until(page, async () => (await import("/state.js")).state.zoom !== 1, null, { what: "the wheel zoom" });
    await page.keyboard.up("Control");
    assert.equal(await zoom(), 1.25);
    assert.equal(await zoomLevel(), "1,3×");
    const scroll = await page.$eval("#tlLanesWrap", (w) => w.scrollLeft);
    assert.ok(Math.abs(scroll - ax * 0.25) <= 1, `scrolled to ${scroll}, not ${ax * 0.25}`);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, 100);
    await until(page, async () => (await import("/state.js")).state.zoom === 1, null, { what: "the zoom back" });
    await page.keyboard.up("Control");

    // Playing zoomed in, the lanes follow the playhead when it leaves the view.
    for (let i = 0; i < 5; i++) await page.click("#zoomInBtn");
    assert.equal(await zoomLevel(), "7,6×");
    await page.mouse.wheel(100000, 0);
    const view = () =>
      page.$eval("#tlLanesWrap", (w) => [w.scrollLeft, w.clientWidth, parseFloat(document.getElementById("tlPlayhead").style.left)]);
    let [sl, viewWidth, x] = await view();
    assert.ok(x < sl, `playhead at ${x}, view from ${sl}`);
    await page.click("#playBtn");
    await until(page, async () => (await import("/state.js")).state.clock.tMs > 1000, null, { what: "the clock" });
    await page.click("#pauseBtn");
    [sl, viewWidth, x] = await view();
    assert.ok(x >= sl && x <= sl + viewWidth, `playhead at ${x}, view ${sl}..${sl + viewWidth}`);
    await page.click("#zoomResetBtn");
    assert.equal(await historySteps(page), n0);
    assert.equal((await pageState(page)).dirty, false);
    assert.deepEqual(ed.errors, []);
  });

  test("a lane's head dragged onto the next swaps the tracks in one step; let go over its own lane, nothing is sent", opts, async () => {
    // P1's head dragged down onto P2: the target lane is marked, the tracks swap in one step.
    let n = await historySteps(page);
    const head = await page.locator('.tl-lane[data-track="0"] .tl-head').boundingBox();
    await page.mouse.move(head.x + 4, head.y + head.height / 2);
    await page.mouse.down();
    await page.mouse.move(head.x + 4, head.y + head.height * 1.5, { steps: 6 });
    const marked = await page.$$eval(".tl-lane.target", (ls) => ls.map((l) => l.dataset.track));
    await page.mouse.up();
    assert.deepEqual(marked, ["1"]);
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    assert.deepEqual(await items(page), [[["camara", 0, 4000]], [["gameplay", 0, 4000]]]);
    assert.equal((await pageState(page)).dirty, true);
    // Let go over its own lane: nothing is sent.
    n = await historySteps(page);
    await drag(page, '.tl-lane[data-track="1"] .tl-head', { dx: 20, dy: 3 });
    await page.waitForTimeout(200);
    assert.equal(await historySteps(page), n);
    assert.deepEqual(await page.$$eval(".tl-lane.target", (ls) => ls.length), 0);
    assert.deepEqual(ed.errors, []);
  });

  test("Ctrl and Shift make a group, which moves in time only, one step, and stops at 0", opts, async () => {
    // Snapping off, so offsets are exact.
    await page.click("#snapBtn");
    assert.equal(await page.textContent("#tlStatus"), "Imantado desactivado: los tramos se mueven libres.");
    assert.equal(await page.getAttribute("#snapBtn", "aria-pressed"), "false");

    // Ctrl toggles: removing the primary promotes the other; adding back makes a group of two.
    await page.click(`${block("camara")} .tl-label`, { force: true });
    await page.click(`${block("gameplay")} .tl-label`, { force: true, modifiers: ["Control"] });
    assert.deepEqual(await marks(), [["camara", true, false], ["gameplay", false, true]]);
    await page.click(`${block("camara")} .tl-label`, { force: true, modifiers: ["Control"] });
    assert.deepEqual(await marks(), [["camara", false, false], ["gameplay", true, false]]);
    await page.click(`${block("camara")} .tl-label`, { force: true, modifiers: ["Shift"] });
    let s = await pageState(page);
    assert.deepEqual([s.selectedId, s.alsoSelected], ["gameplay", ["camara"]]);

    // The co-selected block dragged 1 s later and down a lane: both move in time only, one step.
    const ppm = await pxPerMs(page);
    let n = await historySteps(page);
    await drag(page, block("camara"), { dx: ppm * 1000, dy: 30 });
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    let t = await items(page);
    const movedTo = t[0][0][1];
    assert.ok(Math.abs(movedTo - 1000) <= 10, `moved to ${movedTo}`);
    assert.deepEqual(t, [[["camara", movedTo, 4000]], [["gameplay", movedTo, 4000]]]);

    // Far past the start, the group stops at 0.
    n = await historySteps(page);
    await drag(page, block("gameplay"), { dx: -ppm * 3000 });
    await edited(page, n);
    assert.deepEqual(await items(page), [[["camara", 0, 4000]], [["gameplay", 0, 4000]]]);
    assert.deepEqual(ed.errors, []);
  });

  test("two neighbours on one track moved later together: the later one goes first, so they do not collide", opts, async () => {
    await page.evaluate(async () => (await import("/clock.js")).seekTo(2000, false));
    const ppm = await pxPerMs(page);
    let n = await historySteps(page);
    await page.click("#splitBtn");
    await edited(page, n);
    let t = await items(page);
    const [c1, c2] = t[0].map((i) => i[0]);
    const [g1] = t[1].map((i) => i[0]);
    // A plain press on a member keeps the group, so start afresh from c2, then c1 with Ctrl.
    await page.click(`${block(c2)} .tl-label`, { force: true });
    await page.click(`${block(c1)} .tl-label`, { force: true, modifiers: ["Control"] });
    n = await historySteps(page);
    await drag(page, block(c1), { dx: ppm * 500 });
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    t = await items(page);
    const d = t[0][0][1];
    assert.ok(Math.abs(d - 500) <= 10, `moved to ${d}`);
    assert.deepEqual(t[0], [[c1, d, 2000], [c2, d + 2000, 2000]]);
    assert.deepEqual(ed.errors, []);
  });

  test("a group move that would overlap a neighbour is refused: nothing changes, the blocks go back", opts, async () => {
    const ppm = await pxPerMs(page);
    const before = await items(page);
    const [c1] = before[0].map((i) => i[0]);
    const [g1] = before[1].map((i) => i[0]);
    // A group move that would overlap a neighbour is refused: nothing changes, the blocks go back
    // and the refusal stays in view.
    await page.click(`${block(g1)} .tl-label`, { force: true });
    await page.click(`${block(c1)} .tl-label`, { force: true, modifiers: ["Control"] });
    const left = await page.$eval(block(g1), (b) => b.style.left);
    const n = await historySteps(page);
    await drag(page, block(g1), { dx: ppm * 300 });
    await until(page, () => !/pista\(s\)/.test(document.getElementById("tlStatus").textContent), null, {
      what: "the refusal",
    });
    assert.equal(await historySteps(page), n);
    assert.deepEqual(await items(page), before);
    assert.equal(await page.$eval(block(g1), (b) => b.style.left), left);
    assert.match(await page.textContent("#tlStatus"), /«move_item»/);
    assert.deepEqual(ed.errors, []);
  });

  test("three selected items deleted in one step take the selection with them; undo walks back to the montage as loaded", opts, async () => {
    const before = await items(page);
    const [c1, c2] = before[0].map((i) => i[0]);
    const [g1, g2] = before[1].map((i) => i[0]);
    // Three selected items deleted in one step; the selection goes with them.
    await page.click(`${block(c2)} .tl-label`, { force: true });
    await page.click(`${block(c1)} .tl-label`, { force: true, modifiers: ["Control"] });
    await page.click(`${block(g2)} .tl-label`, { force: true, modifiers: ["Control"] });
    const n = await historySteps(page);
    await page.click("#removeItemBtn");
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    assert.deepEqual(await items(page), [[], [[g1, 0, 2000]]]);
    const s = await pageState(page);
    assert.deepEqual([s.selectedId, s.alsoSelected], [null, []]);
    assert.equal(await page.isDisabled("#removeItemBtn"), true);

    // Undo walks the whole session back to the montage as loaded.
    while (!(await page.isDisabled("#undoBtn"))) await page.click("#undoBtn");
    assert.deepEqual(await items(page), [[["gameplay", 0, 4000]], [["camara", 0, 4000]]]);
    assert.deepEqual(ed.errors, []);
  });

  test("Acercar on a sped-up stretch: a third track first, the centred half of the region, the 64-pixel side at 4×", opts, async () => {
    await page.click('.rail-tab[data-section="capas"]');

    // Acercar on the camera stretch (sped up first) at 2×: every track is busy, so a third
    // comes first; the zoomed view takes the centred half of the camera's region.
    await page.click('.tl-item[data-id="camara"] .tl-label', { force: true });
    await until(page, () => !document.getElementById("speedField").hidden, null, { what: "the speed panel" });
    await page.click("#speedUpBtn");
    assert.equal(await page.textContent("#zoomAmountOut"), "2,0×");
    let n = await historySteps(page);
    await page.click("#zoomInsertBtn");
    await until(page, async () => (await import("/state.js")).state.selectedId?.startsWith("zoom_"), null, { what: "the zoomed view" });
    assert.equal(await historySteps(page), n + 2);
    let [z] = await onTrack(2);
    assert.deepEqual(
      { ...z, id: z.id.slice(0, 5) },
      {
        id: "zoom_",
        kind: { type: "video", source_id: "principal", source_in_ms: 0 },
        start_ms: 0,
        duration_ms: 4000,
        dest: { x: 0, y: 0, width: 1080, height: 1920 },
        // camara takes {461, 209, 179, 151}
        source_rect: { x: 506, y: 247, width: 90, height: 76 },
        fit: "cover",
        speed: 1.5,
      },
    );
    assert.equal(await statusText(), "Acercamiento de 2,0× añadido. Arrastra su recuadro sobre el vídeo para elegir a qué se acerca.");

    // At 4× the zoomed view of that 90×76 region keeps the 64-pixel side.
    await page.focus("#zoomAmount");
    await page.keyboard.press("End");
    assert.equal(await page.textContent("#zoomAmountOut"), "4,0×");
    n = await historySteps(page);
    await page.click("#zoomInsertBtn");
    await edited(page, n + 1);
    [z] = await onTrack(3);
    assert.deepEqual(z.source_rect, { x: 519, y: 253, width: 64, height: 64 });
    assert.equal(z.speed, 1.5);
    assert.equal(await statusText(), "Acercamiento de 4,0× añadido. Arrastra su recuadro sobre el vídeo para elegir a qué se acerca.");
    assert.deepEqual(ed.errors, []);
  });

  test("a capture region and the webcam want a free track; five tracks busy, Acercar adds nothing", opts, async () => {
    // A capture region and the webcam want a track with nothing on it.
    let n = await historySteps(page);
    await page.click("#captureBtn");
    assert.equal(await statusText(), "No hay pistas libres. Añade una pista para meter otra sección de captura.");
    await page.click("#webcamBtn");
    assert.equal(await webcamNote(), "No hay pistas libres para la webcam.");
    assert.equal(await page.$eval("#webcamNote", (e) => e.classList.contains("error")), true);
    assert.equal(await historySteps(page), n);
    await page.click("#addTrackBtn");
    await edited(page, n);
    n = await historySteps(page);
    await page.click("#captureBtn");
    await edited(page, n);
    assert.equal(await historySteps(page), n + 1);
    const [c] = await onTrack(4);
    assert.match(c.id, /^captura_/);
    assert.deepEqual([c.kind, c.start_ms, c.duration_ms], [{ type: "video", source_id: "principal", source_in_ms: 0 }, 0, 4000]);
    assert.deepEqual([c.dest, c.source_rect], [{ x: 140, y: 660, width: 800, height: 600 }, { x: 160, y: 90, width: 320, height: 180 }]);
    assert.deepEqual([c.fit, c.speed], ["cover", 1]);

    // Five tracks busy at second 0: Acercar adds nothing and says so.
    assert.equal(await page.isDisabled("#addTrackBtn"), true);
    n = await historySteps(page);
    await page.click("#zoomInsertBtn");
    await page.waitForTimeout(100);
    assert.equal(
      await statusText(),
      "Las 5 pistas están ocupadas en el segundo 0. Lleva el cursor a un hueco libre, acorta un elemento o quita una pista.",
    );
    assert.equal(await historySteps(page), n);

    // Room for the webcam: the 4× view's track goes, an empty one comes.
    await page.click('.tl-lane[data-track="3"] .tl-remove');
    await edited(page, n);
    // It held the selected view: the selection moves to the first item on screen.
    assert.equal((await pageState(page)).selectedId, "gameplay");
    n = await historySteps(page);
    await page.click("#addTrackBtn");
    await edited(page, n);
    assert.deepEqual(ed.errors, []);
  });

  test("the webcam: a failed detection is told in the note, the real one proposes both faces", opts, async () => {
    // A failed detection is told in the note; the button comes back and nothing is added.
    const source = (await pageState(page)).sourcePath;
    const missing = join(dir, "nada.mp4");
    await page.evaluate(async (p) => ((await import("/state.js")).state.sourcePath = p), missing);
    let n = await historySteps(page);
    await page.click("#webcamBtn");
    await until(page, () => document.getElementById("webcamNote").classList.contains("error"), null, { what: "the failure" });
    assert.equal(await webcamNote(), `El archivo no existe: ${missing}`);
    assert.equal(await page.isDisabled("#webcamBtn"), false);
    assert.equal(await historySteps(page), n);
    await page.evaluate(async (p) => ((await import("/state.js")).state.sourcePath = p), source);

    // The real detection: both faces proposed, the first one inserted over the canvas's top band.
    await page.click("#webcamBtn");
    assert.equal(await webcamNote(), "Mirando el vídeo…");
    assert.equal(await page.isDisabled("#webcamBtn"), true);
    await until(page, () => document.getElementById("webcamNote").textContent.startsWith("Webcam"), null, {
      what: "the webcam",
      timeout: 60000,
    });
    assert.equal(await webcamNote(), "Webcam añadida (presente el 100% del clip). Hay 1 cara(s) más.");
    assert.equal(await page.$eval("#webcamNote", (e) => e.classList.contains("error")), false);
    assert.equal(await page.isDisabled("#webcamBtn"), false);
    assert.equal(await historySteps(page), n + 1);
    const s = await pageState(page);
    const [w] = s.project.tracks[4].items;
    assert.match(w.id, /^webcam_/);
    assert.deepEqual([w.start_ms, w.duration_ms, w.kind.source_in_ms], [0, 4000, 0]);
    assert.deepEqual(w.dest, { x: 0, y: 120, width: 1080, height: 608 });
    assert.equal(s.webcams.length, 2);
    assert.deepEqual(w.source_rect, s.webcams[0]);
    // Each proposal frames one of the two faces.
    const centres = s.webcams
      .map((r) => [r.x + r.width / 2, r.y + r.height / 2])
      .sort((a, b) => a[0] - b[0]);
    assert.ok(centres[0][0] > 40 && centres[0][0] < 160 && centres[0][1] > 220 && centres[0][1] < 340, String(centres));
    assert.ok(centres[1][0] > 480 && centres[1][0] < 600 && centres[1][1] > 20 && centres[1][1] < 140, String(centres));
    assert.deepEqual(ed.errors, []);
  });
});

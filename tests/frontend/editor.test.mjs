// Laying out and cutting a montage with real pointer gestures, against the
// real backend under `serve`.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, openEditor, pageState, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: 120000 };

async function cargar(dialogs = [], dir = tempDir()) {
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 4, audio: false });
  const ed = await openEditor({ dir, dialogs: [clip, ...dialogs] });
  await ed.page.click("#dropzone");
  await until(ed.page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
  await until(ed.page, () => document.querySelectorAll(".tl-item").length > 0, null, { what: "the lanes" });
  return ed;
}

const pasos = (page) => page.evaluate(async () => (await import("/history.js")).historia.pasado.length);
const items = async (page) =>
  (await pageState(page)).project.tracks.map((t) => t.items.map((i) => [i.id, i.start_ms, i.duration_ms]));

async function arrastrar(page, selector, { from = "center", dx = 0, dy = 0, steps = 12 } = {}) {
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

async function editado(page, antes) {
  await until(page, async (n) => (await import("/history.js")).historia.pasado.length > n, antes, { what: "an edit" });
}

// Seconds to lane pixels: the lanes show the whole montage at zoom 1.
async function pxPorMs(page) {
  return page.evaluate(async () => {
    const { timelineTotalMs } = await import("/timeline.js");
    return document.querySelector(".tl-body").clientWidth / timelineTotalMs();
  });
}

test("timeline: split, move to another track with snapping, trim to the limit, delete and close, five tracks", opts, async () => {
  const ed = await cargar();
  const { page } = ed;
  try {
    assert.deepEqual(await items(page), [[["gameplay", 0, 4000]], [["camara", 0, 4000]]]);
    const ppm = await pxPorMs(page);

    // Split at the playhead: both tracks cut at 2 s, one undo step.
    await page.evaluate(async () => (await import("/clock.js")).situarEn(2000, false));
    let n = await pasos(page);
    await page.click("#splitBtn");
    await editado(page, n);
    assert.equal(await pasos(page), n + 1);
    let t = await items(page);
    assert.deepEqual(t.map((tr) => tr.map((i) => [i[1], i[2]])), [[[0, 2000], [2000, 2000]], [[0, 2000], [2000, 2000]]]);
    const [segunda] = t[1][1];

    // A third track, then the second camera piece dragged down onto it and
    // a little off in time: it snaps back to the 2 s edge.
    n = await pasos(page);
    await page.click("#addTrackBtn");
    await editado(page, n);
    n = await pasos(page);
    const off = Math.max(3, Math.round(ppm * 40));
    await arrastrar(page, `.tl-item[data-id="${segunda}"]`, { dx: off, dy: 30 });
    await editado(page, n);
    assert.equal(await pasos(page), n + 1, "a drag is one step");
    t = await items(page);
    assert.deepEqual(t[2], [[segunda, 2000, 2000]]);
    assert.equal(t[1].length, 1);

    // Its left edge pulled far left stops where the source begins (0 ms).
    n = await pasos(page);
    await arrastrar(page, `.tl-item[data-id="${segunda}"] .tl-edge.left`, { from: "left", dx: -ppm * 3500 });
    await editado(page, n);
    t = await items(page);
    assert.deepEqual(t[2], [[segunda, 0, 4000]]);
    let s = await pageState(page);
    assert.equal(s.project.tracks[2].items[0].kind.source_in_ms, 0);

    // The right edge of the first gameplay piece cannot pass the next piece.
    n = await pasos(page);
    const primera = t[0][0][0];
    await arrastrar(page, `.tl-item[data-id="${primera}"] .tl-edge.right`, { from: "right", dx: ppm * 1500 });
    await page.waitForTimeout(300);
    assert.equal(await pasos(page), n, "a trim that changes nothing is no edit");
    assert.deepEqual((await items(page))[0][0], [primera, 0, 2000]);

    // Delete the first gameplay piece: the gap closes.
    await page.click(`.tl-item[data-id="${primera}"] .tl-label`, { force: true });
    n = await pasos(page);
    await page.click("#removeItemBtn");
    await editado(page, n);
    t = await items(page);
    assert.equal(t[0].length, 1);
    assert.equal(t[0][0][1], 0);

    // The track eye hides the track, marks the montage changed and is one step.
    await page.evaluate(async () => ((await import("/state.js")).state.dirty = false));
    n = await pasos(page);
    await page.click('.tl-lane[data-track="0"] .tl-eye');
    s = await pageState(page);
    assert.equal(s.project.tracks[0].visible, false);
    assert.equal(s.dirty, true);
    assert.equal(await pasos(page), n + 1);

    // Tracks up to five; the button then refuses, and so does the backend.
    while (!(await page.isDisabled("#addTrackBtn"))) {
      n = await pasos(page);
      await page.click("#addTrackBtn");
      await editado(page, n);
    }
    assert.equal((await pageState(page)).project.tracks.length, 5);
    const ok = await page.evaluate(async () => (await import("/timeline.js")).applyOps({ op: "add_track" }));
    assert.equal(ok, false);
    assert.notEqual(await page.textContent("#tlStatus"), "");
    assert.equal((await pageState(page)).project.tracks.length, 5);

    // Undo walks back one edit at a time.
    await page.click("#undoBtn");
    assert.equal((await pageState(page)).project.tracks.length, 4);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// What the lanes show against what the project says: per lane, each block's
// id, its place and length in lane pixels, and whether it is still displaced.
async function lanesFuera(page) {
  return page.evaluate(async () => {
    const { state } = await import("/state.js");
    const { timelineTotalMs } = await import("/timeline.js");
    const total = timelineTotalMs();
    const fallos = [];
    const lanes = [...document.querySelectorAll(".tl-lane")];
    if (lanes.length !== state.project.tracks.length) fallos.push(`${lanes.length} lanes`);
    state.project.tracks.forEach((track, t) => {
      const body = lanes[t]?.querySelector(".tl-body");
      if (!body) return;
      const cb = body.getBoundingClientRect();
      const bloques = [...body.querySelectorAll(".tl-item")];
      const ids = bloques.map((b) => b.dataset.id).join();
      if (ids !== track.items.map((i) => i.id).join()) fallos.push(`lane ${t}: ${ids}`);
      if (body.classList.contains("hidden") !== (track.visible === false)) fallos.push(`lane ${t}: hidden mark`);
      bloques.forEach((b, i) => {
        const item = track.items[i];
        const r = b.getBoundingClientRect();
        const x = ((r.left - cb.left) / cb.width) * total;
        const w = (r.width / cb.width) * total;
        const tolerancia = (1 / cb.width) * total;
        if (!item || Math.abs(x - item.start_ms) > tolerancia || Math.abs(w - item.duration_ms) > tolerancia || Math.abs(r.top - cb.top) > 4) {
          fallos.push(`${b.dataset.id} at ${Math.round(x)}+${Math.round(w)} top ${Math.round(r.top - cb.top)}`);
        }
      });
    });
    return fallos;
  });
}

test("timeline: the lanes follow the project through track moves, a refused drag, a removed track and undo", opts, async () => {
  const ed = await cargar();
  const { page } = ed;
  try {
    const ops = (...o) => page.evaluate(async (o) => (await import("/timeline.js")).applyOps(...o), o);
    assert.equal(await ops({ op: "split_all", at_ms: 2000 }, { op: "add_track" }), true);
    assert.equal(await ops({ op: "move_track", from: 0, to: 2 }), true);
    let s = await pageState(page);
    assert.deepEqual(s.project.tracks.map((t) => t.items.length), [2, 0, 2]);
    assert.deepEqual(await lanesFuera(page), []);

    // Onto the piece before it: refused, and the block goes back.
    const [primera, segunda] = s.project.tracks[2].items.map((i) => i.id);
    const n = await pasos(page);
    await arrastrar(page, `.tl-item[data-id="${segunda}"]`, { dx: -(await pxPorMs(page)) * 1000, dy: 0 });
    await page.waitForTimeout(500);
    assert.equal(await pasos(page), n);
    assert.deepEqual((await items(page))[2], [[primera, 0, 2000], [segunda, 2000, 2000]]);
    assert.deepEqual(await lanesFuera(page), []);

    // The remove button of the first lane and the eye of what was the third
    // act on the tracks in their places at the time of the click.
    await page.click('.tl-lane[data-track="0"] .tl-remove');
    await until(page, async () => (await import("/state.js")).state.project.tracks.length === 2, null, { what: "the removal" });
    assert.deepEqual(await lanesFuera(page), []);
    await page.click('.tl-lane[data-track="1"] .tl-eye');
    s = await pageState(page);
    assert.deepEqual(s.project.tracks.map((t) => t.visible !== false), [true, false]);
    assert.deepEqual(s.project.tracks[1].items.map((i) => i.id), [primera, segunda]);
    assert.deepEqual(await lanesFuera(page), []);

    await page.click("#undoBtn");
    await page.click("#undoBtn");
    assert.equal((await pageState(page)).project.tracks.length, 3);
    assert.deepEqual(await lanesFuera(page), []);
    await page.click(`.tl-item[data-id="${primera}"] .tl-label`, { force: true });
    assert.deepEqual(
      await page.$$eval(".tl-item.selected", (bs) => bs.map((b) => b.dataset.id)),
      [primera],
    );
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("boxes: drag and resize on both stages hold the edges and the 24 px side, one step per drag", opts, async () => {
  const ed = await cargar();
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
      let n = await pasos(page);
      await arrastrar(page, box, { dx: -2000, dy: -2000, steps: 20 });
      assert.equal(await pasos(page), n + 1, "a drag is one step");
      let r = await rect(stage, "camara");
      assert.deepEqual(r, { x: 0, y: 0, width: r0.width, height: r0.height });

      // North-west corner pulled past the opposite one: 24×24, south-east corner in place.
      await page.evaluate((sel) => (document.querySelector(sel).style.zIndex = 5), box);
      n = await pasos(page);
      const hb = await page.locator(`${box} .handle.nw`).boundingBox();
      await page.mouse.move(hb.x + 5, hb.y + 5);
      await page.mouse.down();
      await page.mouse.move(hb.x + 3000, hb.y + 3000, { steps: 10 });
      await page.mouse.up();
      assert.equal(await pasos(page), n + 1);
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
    await page.click('.rail-tab[data-seccion="capas"]');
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
    const n = await pasos(page);
    await page.selectOption("#fitMode", "contain");
    const s = await pageState(page);
    assert.equal(s.project.tracks[1].items[0].fit, "contain");
    assert.equal(await pasos(page), n + 1);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("titles, speed steps and a picture through the picker, each one undo step", opts, async () => {
  const dir = tempDir();
  const png = join(dir, "foto.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", png]);
  const ed = await cargar([png], dir);
  const { page } = ed;
  try {
    const item = async (id) => (await pageState(page)).project.tracks.flatMap((t) => t.items).find((i) => i.id === id);

    // A title at the playhead: both tracks are busy there, so a track is
    // added first (its own step) and the title goes on it.
    await page.click('.rail-tab[data-seccion="capas"]');
    let n = await pasos(page);
    await page.click("#addTitleBtn");
    await until(page, () => !document.getElementById("titleEditor").hidden, null, { what: "the title editor" });
    assert.equal(await pasos(page), n + 2);
    let s = await pageState(page);
    assert.equal(s.project.tracks.length, 3);
    const id = s.selectedId;
    assert.match(id, /^texto_/);
    assert.equal(await page.textContent("#tlStatus"), "Rótulo añadido. Escribe el texto en el panel «En pantalla ahora».");

    n = await pasos(page);
    await page.fill("#titleText", "Hola mundo");
    await page.fill("#titleColor", "#00ff00");
    const fonts = await page.$$eval("#fontSelect option", (os) => os.map((o) => o.value));
    if (fonts.length) await page.selectOption("#fontSelect", fonts[fonts.length - 1]);
    let t = await item(id);
    assert.equal(t.kind.content, "Hola mundo");
    assert.equal(t.kind.color_rgb, 0x00ff00);
    if (fonts.length) assert.equal(t.kind.font_path, fonts[fonts.length - 1]);
    assert.equal(await pasos(page), n + 2 + (fonts.length ? 1 : 0));
    assert.equal(await page.textContent(`.tl-item[data-id="${id}"] .tl-label`), "Hola mundo");
    await page.click("#undoBtn");
    if (fonts.length) await page.click("#undoBtn");
    assert.equal((await item(id)).kind.color_rgb, 0xffffff);
    assert.equal(await page.inputValue("#titleColor"), "#ffffff");

    // Speed by steps on the gameplay stretch.
    await page.click('.tl-item[data-id="gameplay"] .tl-label', { force: true });
    await until(page, () => !document.getElementById("speedField").hidden, null, { what: "the speed panel" });
    assert.equal(await page.isVisible("#titleEditor"), false);
    for (const esperado of [1.5, 2.5, 3]) {
      await page.click("#speedUpBtn");
      assert.equal((await item("gameplay")).speed, esperado);
    }
    assert.equal(await page.isDisabled("#speedUpBtn"), true);
    assert.equal(await page.textContent("#speedOut"), "+2x · 3,00×");
    await page.selectOption("#speed", "0.3333");
    assert.equal((await item("gameplay")).speed, 1 / 3);
    assert.equal(await page.isDisabled("#speedDownBtn"), true);
    await page.click("#undoBtn");
    assert.equal((await item("gameplay")).speed, 3);

    // A picture through the scripted picker: an image item and its path kept.
    n = await pasos(page);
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
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

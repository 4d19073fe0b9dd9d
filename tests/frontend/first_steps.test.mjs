// What a new user meets first: the side column at the window's sizes, the
// timeline tools before any clip, and status lines that follow the latest action.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, openEditor, scaled, skipReason, tempDir, until } from "./support.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(180000) };

const SECTIONS = ["importar", "capas", "audio", "encuadre", "subtitulos", "exportar"];
// The window's minimum, its default size, and a common laptop screen.
const SIZES = [[900, 640], [1180, 860], [1280, 900]];

test("the side column fits the window: every control inside its panel, no panel scrolling sideways", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "directo.mp4"), { seconds: 2 });
  const ed = await openEditor({ dir, dialogs: [clip], viewport: { width: 1280, height: 900 } });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 60000 });
    // A layer selected and a title on the montage, so that the layer's size
    // controls and the title editor are shown too.
    await page.click("#addTitleBtn");
    await until(page, () => !document.getElementById("titleEditor").hidden, null, { what: "the title editor" });
    const faults = [];
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const section of SECTIONS) {
        await page.click(`.rail-tab[data-section="${section}"]`);
        faults.push(...(await page.evaluate(([name, size]) => {
          const panel = document.querySelector(`.side section.panel[data-section="${name}"]`);
          if (panel.hidden) return [`${size} ${name}: not shown`];
          for (const d of panel.querySelectorAll("details")) d.open = true;
          const out = [];
          for (const box of [panel, panel.parentElement]) {
            if (box.scrollWidth > box.clientWidth) out.push(`${size} ${name}: ${box.className} scrolls sideways (${box.scrollWidth} > ${box.clientWidth})`);
          }
          const edge = panel.getBoundingClientRect();
          for (const c of panel.querySelectorAll("button, select, input, textarea, output, summary, label")) {
            const r = c.getBoundingClientRect();
            if (r.width === 0 && r.height === 0) continue; // not shown
            if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) {
              out.push(`${size} ${name}: ${c.tagName.toLowerCase()}#${c.id} spans ${Math.round(r.left)}–${Math.round(r.right)}, panel ${Math.round(edge.left)}–${Math.round(edge.right)}`);
            }
          }
          return out;
        }, [section, `${width}×${height}`])));
      }
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

test("before a clip the timeline tools say nothing of the wire, and an undo's note gives way to the next edit", opts, async () => {
  const dir = tempDir();
  const clip = makeClip(join(dir, "directo.mp4"), { seconds: 2 });
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    // Every text the page shows, which must not leak what the dispatcher or
    // the log would say (argument faults, command names, record names).
    const leaks = () => page.evaluate(() => {
      const text = document.body.innerText;
      return ["invalid args", "command", "Command", "Dto", "struct "].filter((w) => text.includes(w));
    });
    const tools = await page.$$eval(".tl-toolbar button", (bs) => bs.map((b) => b.id).filter(Boolean));
    assert.ok(tools.includes("splitBtn") && tools.includes("addTitleBtn"), tools.join(" "));
    for (const id of tools) {
      const enabled = await page.$eval(`#${id}`, (b) => !b.disabled && b.offsetParent !== null && getComputedStyle(b).visibility !== "hidden");
      if (enabled) await page.click(`#${id}`);
      // The call the button may have made has its answer by now.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
      assert.deepEqual(await leaks(), [], `after ${id}`);
    }
    // The tools that act on the montage wait for a clip.
    for (const id of ["splitBtn", "addVideoBtn", "addImageBtn", "addTitleBtn", "zoomInsertBtn"]) {
      assert.equal(await page.$eval(`#${id}`, (b) => b.disabled), true, id);
    }
    // Called anyway (a shortcut, another panel), an edit asks for a clip.
    const said = await page.evaluate(async () => {
      const ok = await (await import("/model.js")).applyOps({ op: "add_track" });
      return [ok, document.getElementById("tlStatus").textContent];
    });
    assert.deepEqual(said, [false, "Carga un clip para empezar"]);

    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 60000 });
    assert.equal(await page.$eval("#splitBtn", (b) => b.disabled), false);
    const status = () => page.$eval("#tlStatus", (n) => n.textContent);

    await page.click("#addTrackBtn");
    await until(page, () => !document.getElementById("undoBtn").disabled, null, { what: "the edit" });
    await page.click("#undoBtn");
    assert.equal(await status(), "Deshecho.");
    // An edit that is not made through the timeline: a box dragged by keys
    // or by hand ends in markDirty like this one.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      state.project.tracks[0].items[0].dest.x += 20;
      (await import("/history.js")).markDirty();
    });
    assert.notEqual(await status(), "Deshecho.");
    assert.match(await status(), /pista\(s\)/);

    // The webcam's note tells of the webcam added, until the next undo.
    await page.evaluate(() => {
      document.getElementById("webcamNote").textContent = "Webcam añadida (presente el 90% del clip). Ajústala arrastrando.";
    });
    await page.click("#undoBtn");
    assert.equal(await page.$eval("#webcamNote", (n) => n.textContent), "");
    assert.equal(await status(), "Deshecho.");
    assert.deepEqual(await leaks(), []);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// The work area at laptop sizes, in headless Chromium and in the desktop
// window: with a video item selected the result preview keeps a usable
// size, no control lies over another, no select cuts its choice, every
// checkbox stands on its label's first line, the timeline's toolbar shows
// every control without a scroll at the window's first size and at a
// laptop's, and the trim bar stays put under a long note, which is read
// whole; the caption font menu lists the installed fonts.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { cutMessage, makeClip, scaled, tempDir, until, untilScreen } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

// The first is the window's first size; `toolbar`: the timeline's toolbar
// holds all its controls there.
const SIZES = [
  { width: 1180, height: 860, minPreview: 240, toolbar: true },
  { width: 1366, height: 768, minPreview: 240, toolbar: true },
  { width: 1024, height: 700, minPreview: 130 },
];
const SECTIONS = ["importar", "capas", "audio", "encuadre", "subtitulos", "exportar"];

// Every visible control of the page and the two stages' pictures: pairs that
// overlap, and selects too narrow for their chosen text; and a page taller
// than the window. Runs in the page.
async function faultsOnScreen(size) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const out = document.body.scrollHeight > innerHeight + 1 ? [`${size}: the page is ${document.body.scrollHeight} px tall`] : [];
  // The part of a node not clipped away by a scrolled ancestor.
  const shown = (n) => {
    const b = n.getBoundingClientRect();
    if (!(b.width > 0 && b.height > 0) || getComputedStyle(n).visibility === "hidden") return null;
    const r = { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    for (let p = n.parentElement; p; p = p.parentElement) {
      if (getComputedStyle(p).overflow === "visible") continue;
      const c = p.getBoundingClientRect();
      r.left = Math.max(r.left, c.left);
      r.top = Math.max(r.top, c.top);
      r.right = Math.min(r.right, c.right);
      r.bottom = Math.min(r.bottom, c.bottom);
    }
    return r.right - r.left > 1 && r.bottom - r.top > 1 ? r : null;
  };
  const nodes = [...document.querySelectorAll("button, select, input, textarea, output, #resultFrame, .source-wrap")]
    .map((n) => ({ n, r: shown(n) }))
    .filter((x) => x.r && !x.n.closest(".layer-box, dialog, #tlLanes, details:not([open])"));
  const name = (n) => `${n.tagName.toLowerCase()}${n.id ? "#" + n.id : ""}`;
  for (let i = 0; i < nodes.length; i += 1) {
    for (let j = i + 1; j < nodes.length; j += 1) {
      const a = nodes[i];
      const b = nodes[j];
      if (a.n.contains(b.n) || b.n.contains(a.n)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) out.push(`${size}: ${name(a.n)} over ${name(b.n)}`);
    }
  }
  // A checkbox stands on the first line of its label's text, before it.
  for (const label of document.querySelectorAll("label.check")) {
    const box = label.querySelector(":scope > input");
    if (!box || !shown(box)) continue;
    const text = document.createRange();
    text.selectNodeContents(label);
    text.setStartAfter(box);
    const first = [...text.getClientRects()].find((q) => q.width > 0 && q.height > 0);
    const b = box.getBoundingClientRect();
    const middle = (b.top + b.bottom) / 2;
    if (first && (middle < first.top || middle > first.bottom || first.left < b.right)) {
      out.push(`${size}: ${name(box)} stands apart from «${label.textContent.trim()}»`);
    }
  }
  const measure = document.createElement("canvas").getContext("2d");
  for (const { n } of nodes.filter((x) => x.n.tagName === "SELECT")) {
    const text = n.selectedOptions[0]?.textContent ?? "";
    const style = getComputedStyle(n);
    measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = n.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
    const need = measure.measureText(text).width;
    if (n.scrollWidth > n.clientWidth || need > room + 0.5) out.push(`${size}: ${name(n)} cuts «${text}» (${need.toFixed(0)} > ${room.toFixed(0)})`);
  }
  return out;
}

// Controls of the timeline's toolbar that lie outside its box, hidden or
// scrolled away, and where each lies in the toolbar. Runs in the page.
async function toolbarFaults(size) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const bar = document.querySelector(".tl-toolbar");
  const b = bar.getBoundingClientRect();
  const right = Math.min(b.left + bar.clientWidth, innerWidth);
  const out = bar.scrollWidth > bar.clientWidth ? [`${size}: the toolbar holds ${bar.scrollWidth} px in ${bar.clientWidth}`] : [];
  const boxes = [];
  for (const n of bar.querySelectorAll("button, select, input, output")) {
    const r = n.getBoundingClientRect();
    if (!n.checkVisibility({ visibilityProperty: true })) out.push(`${size}: #${n.id} is hidden`);
    if (r.left < b.left - 0.5 || r.right > right + 0.5 || r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) {
      out.push(`${size}: #${n.id} spans ${r.left.toFixed(0)}–${r.right.toFixed(0)} px, the toolbar shows ${b.left.toFixed(0)}–${right.toFixed(0)}`);
    }
    boxes.push({ id: n.id, x: r.left - b.left, y: r.top - b.top, width: r.width, height: r.height });
  }
  return { out, rect: { x: b.left, y: b.top, width: b.width, height: b.height }, boxes };
}

// Controls that the screen shows as bare toolbar: no pixel inside the box
// stands out from the toolbar's commonest colour.
function blankOnScreen(shot, boxes, size) {
  const at = (x, y) => 3 * (y * shot.width + x);
  const counts = new Map();
  for (let i = 0; i + 2 < shot.rgb.length; i += 3) {
    const key = (shot.rgb[i] << 16) | (shot.rgb[i + 1] << 8) | shot.rgb[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const ground = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  const bg = [ground >> 16, (ground >> 8) & 255, ground & 255];
  const out = [];
  for (const box of boxes) {
    let marked = 0;
    for (let y = Math.ceil(box.y + 3); y < Math.min(shot.height, box.y + box.height - 3); y += 1) {
      for (let x = Math.ceil(box.x + 3); x < Math.min(shot.width, box.x + box.width - 3); x += 1) {
        const i = at(x, y);
        if (Math.max(...[0, 1, 2].map((c) => Math.abs(shot.rgb[i + c] - bg[c]))) > 48) marked += 1;
      }
    }
    if (marked < 4) out.push(`${size}: #${box.id} does not show on the screen`);
  }
  return out;
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(240000) };

  test(`in the ${target} at laptop sizes the preview keeps its size and nothing covers anything`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "directo.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip], wide: true });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      await page.click(".tl-item");
      await until(page, () => !document.getElementById("speedField").hidden, null, { what: "the speed controls" });
      await page.click("#tabResult");
      const faults = [];
      if (target === "window") {
        const first = await page.evaluate(() => `${innerWidth}×${innerHeight}`);
        assert.equal(first, `${SIZES[0].width}×${SIZES[0].height}`, "the window's first size");
      }
      for (const { width, height, minPreview, toolbar } of SIZES) {
        await page.resize(width, height);
        const size = `${width}×${height}`;
        if (toolbar) {
          const bar = await page.evaluate(toolbarFaults, size);
          // The screen shows the new size a frame or more after the page has laid it out.
          const blank = await untilScreen(async () => blankOnScreen(await page.grab(bar.rect), bar.boxes, size), (out) => out.length === 0);
          faults.push(...bar.out, ...blank);
        }
        for (const section of SECTIONS) {
          await page.click(`.rail-tab[data-section="${section}"]`);
          faults.push(...(await page.evaluate(faultsOnScreen, `${size} ${section}`)));
        }
        const preview = await page.evaluate(() => document.getElementById("resultCanvas").getBoundingClientRect().width);
        if (preview < minPreview) faults.push(`${size}: the preview is ${preview.toFixed(0)} px wide`);
      }
      assert.deepEqual([...new Set(faults)], []);

      // At the narrowest size the note under the trim bar goes from its
      // hint to a one-line selection readout to a cut's long leftover
      // explanation; the bar stays put.
      const bar = () => page.evaluate(() => {
        const r = document.getElementById("trimTrack").getBoundingClientRect();
        return { top: r.top, width: r.width, note: document.getElementById("selReadout").textContent };
      });
      const tops = [await bar()];
      await page.drag("#trimTrack", tops[0].width * 0.15, tops[0].width * 0.5);
      await until(page, () => !document.getElementById("cutBtn").disabled, null, { what: "a selection" });
      tops.push(await bar());
      await page.click("#cutBtn");
      await until(page, () => document.getElementById("selReadout").textContent.startsWith("Cortado"), null, { what: "the cut's note" });
      tops.push(await bar());
      for (const t of tops.slice(1)) {
        assert.ok(Math.abs(t.top - tops[0].top) < 0.5, `the trim bar at ${t.top} under «${t.note}», at ${tops[0].top} under «${tops[0].note}»`);
      }
      assert.equal(await page.evaluate(cutMessage, "#selReadout"), null, "the cut's note read whole");
    } finally {
      await ed.close();
    }
  });

  // The window opened and then maximised on a laptop's screen (filling it:
  // the test display has no window manager to leave room for).
  test(`in the ${target} at 1366×768 the window opens inside the screen; maximised, the toolbar holds still and the preview keeps 240 px`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "directo.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip], screen: { width: 1366, height: 768 } });
    const { page } = ed;
    try {
      if (target === "window") {
        // The first size fits the screen, with the controls at the page's foot in view.
        const first = await page.evaluate(() => {
          const below = ["exportBtn", "trimTrack", "cutBtn", "muteBtn", "restoreBtn"].filter((id) => document.getElementById(id).getBoundingClientRect().bottom > innerHeight);
          return { window: [screenX, screenY, outerWidth, outerHeight], page: [innerWidth, innerHeight], below };
        });
        const [x, y, width, height] = first.window;
        assert.ok(x >= 0 && y >= 0 && x + width <= 1366 && y + height <= 768, `the window at ${first.window} on a 1366×768 screen`);
        assert.deepEqual(first.page, [1180, 768], "the first width kept, the height the screen's");
        assert.deepEqual(first.below, [], "below the window's edge");
      }
      await page.resize(1366, 768);
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      await page.click("#tabResult");
      await page.click("#addTitleBtn");
      await until(page, async () => (await import("/state.js")).state.project.tracks.some((t) => t.items.some((i) => i.kind.type === "text")), null, { what: "the title" });
      // Every control of the toolbar, where it lies, and the preview's width.
      const where = () => page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const boxes = {};
        for (const n of document.querySelectorAll(".tl-toolbar :is(button, select, input, output)")) {
          const r = n.getBoundingClientRect();
          boxes[n.id] = [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 2) / 2).join(",");
        }
        return { boxes, preview: document.getElementById("resultCanvas").getBoundingClientRect().width };
      });
      const select = (kind) => page.evaluate(async (kind) => {
        const { state } = await import("/state.js");
        const item = kind && state.project.tracks.flatMap((t) => t.items).find((i) => i.kind.type === kind);
        state.selectedId = item ? item.id : null;
        state.alsoSelected = [];
        (await import("/timeline.js")).renderTimeline();
        (await import("/clock.js")).renderAll({ montageChanged: true });
      }, kind);
      const seen = [];
      const record = async (what) => seen.push({ what, ...(await where()) });
      await select(null);
      await record("nothing");
      await select("text");
      await record("a title");
      await select("video");
      await record("a video item");
      // The speed panel says which stretch it changes, in words on screen.
      const title = await page.evaluate(async () => {
        const { state } = await import("/state.js");
        const { formatTime } = await import("/format.js");
        const item = state.project.tracks.flatMap((t) => t.items).find((i) => i.id === state.selectedId);
        const node = document.getElementById("speedTitle");
        return { shown: node.textContent, visible: node.checkVisibility(), start: formatTime(item.start_ms), end: formatTime(item.start_ms + item.duration_ms) };
      });
      assert.equal(title.shown, `Tramo ${title.start}–${title.end}`);
      assert.equal(title.visible, true);
      const speedAt = () => page.evaluate(async () => {
        const { state } = await import("/state.js");
        return state.project.tracks.flatMap((t) => t.items).find((i) => i.id === state.selectedId).speed ?? 1;
      });
      for (const button of ["#speedUpBtn", "#speedDownBtn"]) {
        while (await page.evaluate((b) => !document.querySelector(b).disabled, button)) {
          const before = await speedAt();
          await page.click(button);
          await until(page, async (v) => {
            const { state } = await import("/state.js");
            return (state.project.tracks.flatMap((t) => t.items).find((i) => i.id === state.selectedId).speed ?? 1) !== v;
          }, before, { what: `the speed after ${button}` });
          await record(`speed ${await speedAt()}`);
        }
      }
      await select(null);
      await record("nothing again");
      for (const s of seen) {
        const moved = Object.keys(seen[0].boxes).filter((id) => s.boxes[id] !== seen[0].boxes[id]);
        assert.deepEqual(moved, [], `with ${s.what}: ${moved.map((id) => `${id} ${seen[0].boxes[id]} → ${s.boxes[id]}`)}`);
      }
      for (const s of seen) assert.ok(s.preview >= 240, `with ${s.what} the preview is ${s.preview} px wide`);

      await select("video");
      await page.click("#assistantBtn");
      const open = await where();
      assert.ok(open.preview >= 240, `with the assistant open the preview is ${open.preview} px wide`);
      // A panel chosen in the rail comes back in place of the assistant's column.
      await page.click('.rail-tab[data-section="exportar"]');
      assert.equal(await page.evaluate(() => document.getElementById("exportBtn").getBoundingClientRect().width > 0), true);
    } finally {
      await ed.close();
    }
  });

  test(`in the ${target} the caption font menu lists the installed fonts`, opts, async () => {
    const ed = await openTarget(target);
    const { page } = ed;
    try {
      const fonts = await until(page, async () => {
        const { state } = await import("/state.js");
        return state.fonts.length && state.captionStyle ? state.fonts.map((f) => f.name) : null;
      }, null, { what: "the fonts and the caption style", timeout: 30000 });
      assert.ok(fonts.length > 1, `installed: ${fonts}`);
      const menu = await page.evaluate(() => [...document.getElementById("capFont").options].map((o) => o.value));
      for (const f of fonts) assert.ok(menu.includes(f), `${f} missing from ${menu}`);
    } finally {
      await ed.close();
    }
  });
}

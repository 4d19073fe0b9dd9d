// The work area at laptop sizes, in headless Chromium and in the desktop
// window: with a video item selected the result preview keeps a usable
// size, no control lies over another and no select cuts its choice; the
// caption font menu lists the installed fonts.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const SIZES = [
  { width: 1366, height: 768, minPreview: 240 },
  { width: 1024, height: 700, minPreview: 150 },
];
const SECTIONS = ["importar", "capas", "audio", "encuadre", "subtitulos", "exportar"];

// Every visible control of the page and the two stages' pictures: pairs that
// overlap, and selects too narrow for their chosen text.
function faultsOnScreen(size) {
  const shown = (n) => {
    const r = n.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(n).visibility !== "hidden" ? r : null;
  };
  const nodes = [...document.querySelectorAll("button, select, input, textarea, output, #resultFrame, .source-wrap")]
    .map((n) => ({ n, r: shown(n) }))
    .filter((x) => x.r && !x.n.closest(".layer-box, dialog, #tlLanes"));
  const name = (n) => `${n.tagName.toLowerCase()}${n.id ? "#" + n.id : ""}`;
  const out = [];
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

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: 240000 };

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
      for (const { width, height, minPreview } of SIZES) {
        await page.resize(width, height);
        const size = `${width}×${height}`;
        for (const section of SECTIONS) {
          await page.click(`.rail-tab[data-section="${section}"]`);
          const found = await page.evaluate(async (s) => {
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            // The page is shown whole: nothing is below the window's edge.
            const body = document.body;
            const out = body.scrollHeight > innerHeight + 1 ? [`${s}: the page is ${body.scrollHeight} px tall`] : [];
            return out.concat((0, eval)(`(${s.check})`)(s.size));
          }, { size: `${size} ${section}`, check: faultsOnScreen.toString() });
          faults.push(...found);
        }
        const preview = await page.evaluate(() => document.getElementById("resultCanvas").getBoundingClientRect().width);
        if (preview < minPreview) faults.push(`${size}: the preview is ${preview.toFixed(0)} px wide`);
      }
      assert.deepEqual([...new Set(faults)], []);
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

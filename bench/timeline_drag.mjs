// Frame times of the timeline while an item is dragged across a montage of
// 200 items on 5 tracks, in this machine's headless Chromium. A measurement,
// not a test: run by hand after a build.
//   CVT_EXE=build/corvanta-clip node bench/timeline_drag.mjs
import { join } from "node:path";

import { makeClip, openEditor, skipReason, tempDir, until } from "../tests/frontend/support.mjs";

if (skipReason) {
  console.log(`skipped: ${skipReason}`);
  process.exit(0);
}
const POR_PISTA = 40;
const dir = tempDir();
const clip = makeClip(join(dir, "fuente.mp4"), { width: 320, height: 180, seconds: POR_PISTA, audio: false });
const ed = await openEditor({ dir, dialogs: [clip], viewport: { width: 1280, height: 900 } });
const { page } = ed;
try {
  await page.click("#dropzone");
  await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { timeout: 30000 });
  await page.evaluate(async (porPista) => {
    const { state } = await import("/state.js");
    const { markDirty } = await import("/history.js");
    const { renderTimeline } = await import("/timeline.js");
    const { refreshAll } = await import("/clock.js");
    state.project.tracks = Array.from({ length: 5 }, (_, t) => ({
      visible: true,
      items: Array.from({ length: porPista }, (_, i) => ({
        id: `v${t}_${i}`,
        kind: { type: "video", source_id: "principal", source_in_ms: i * 1000 },
        start_ms: i * 1000,
        duration_ms: 600,
        dest: { x: 0, y: t * 300, width: 1080, height: 300 },
        source_rect: { x: 0, y: 0, width: 320, height: 180 },
        fit: "",
        speed: 1,
      })),
    }));
    markDirty();
    renderTimeline();
    refreshAll();
  }, POR_PISTA);
  // Frame intervals and the work of each frame while the pointer moves.
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    window.__midiendo = true;
    window.__largos = [];
    window.__marcas = {};
    for (const tipo of ["pointerdown", "pointerup"]) {
      document.addEventListener(tipo, () => (window.__marcas[tipo] = performance.now()), { capture: true });
    }
    const tick = (t) => {
      if (t - last > 20) window.__largos.push({ at: t, ms: t - last });
      window.__frames.push(t - last);
      last = t;
      if (window.__midiendo) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // The page's own work per pointer event: from the capture phase on the
    // document to the bubble phase back on it, around the block's handler.
    window.__manejo = { pointerdown: [], pointermove: [], pointerup: [] };
    for (const tipo of Object.keys(window.__manejo)) {
      let t0 = 0;
      document.addEventListener(tipo, () => (t0 = performance.now()), { capture: true });
      document.addEventListener(tipo, () => window.__manejo[tipo].push(performance.now() - t0));
    }
  });
  const b = await page.locator('.tl-item[data-id="v2_5"]').boundingBox();
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const t0 = Date.now();
  for (let i = 1; i <= 240; i++) await page.mouse.move(x + i * 2, y + (i % 60 < 30 ? 0 : 30));
  const dragMs = Date.now() - t0;
  await page.mouse.up();
  const result = await page.evaluate(async () => {
    window.__midiendo = false;
    const { historia } = await import("/history.js");
    const stats = (xs) => {
      const v = [...xs].sort((a, b) => a - b);
      const q = (f) => v[Math.min(v.length - 1, Math.floor(f * v.length))];
      return { n: v.length, mean: v.reduce((a, c) => a + c, 0) / v.length, p50: q(0.5), p95: q(0.95), max: v[v.length - 1] };
    };
    const probe = [];
    // The dragged block's own cost: style write plus forced layout.
    const bloque = document.querySelector(".tl-item");
    for (let i = 0; i < 200; i++) {
      const t = performance.now();
      bloque.style.left = `${i / 4}%`;
      bloque.getBoundingClientRect();
      probe.push(performance.now() - t);
    }
    return {
      items: document.querySelectorAll(".tl-item").length,
      frame_interval_ms: stats(window.__frames.slice(1)),
      pointerdown_ms: stats(window.__manejo.pointerdown),
      pointermove_handler_ms: stats(window.__manejo.pointermove),
      pointerup_ms: stats(window.__manejo.pointerup),
      style_and_layout_ms: stats(probe),
      history_steps: historia.pasado.length,
      // Frames over 20 ms, placed against the press and the release.
      long_frames: window.__largos.map((f) => ({
        ms: Math.round(f.ms),
        after_press_ms: Math.round(f.at - (window.__marcas.pointerdown ?? 0)),
        after_release_ms: Math.round(f.at - (window.__marcas.pointerup ?? 0)),
      })),
    };
  });
  console.log(JSON.stringify({ ...result, drag_wall_ms: dragMs, page_errors: ed.errors }, null, 2));
} finally {
  await ed.close();
}

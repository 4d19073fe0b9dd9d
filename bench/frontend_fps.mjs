// Frame times of the page while it plays a 1080p source with three layers on
// the result stage, in this machine's headless Chromium. A measurement, not
// a test: run by hand after a build.
//   CVT_EXE=build/corvanta-clip node bench/frontend_fps.mjs
import { join } from "node:path";

import { makeClip, openEditor, skipReason, tempDir, until } from "../tests/frontend/support.mjs";

if (skipReason) {
  console.log(`skipped: ${skipReason}`);
  process.exit(0);
}
const dir = tempDir();
const clip = makeClip(join(dir, "fuente-1080p.mp4"), { width: 1920, height: 1080, seconds: 8 });
const ed = await openEditor({ dir, dialogs: [clip], viewport: { width: 1280, height: 900 } });
const { page } = ed;
try {
  await page.click("#dropzone");
  await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { timeout: 30000 });
  const result = await page.evaluate(async () => {
    const { state } = await import("/state.js");
    const { markDirty } = await import("/history.js");
    const { refreshAll } = await import("/clock.js");
    state.project.tracks.push({
      visible: true,
      items: [{
        id: "titulo", kind: { type: "text", content: "Tercera capa", font_size: 96, color_rgb: 0xffcc00 },
        start_ms: 0, duration_ms: state.durationMs, dest: { x: 90, y: 200, width: 900, height: 200 },
      }],
    });
    markDirty();
    refreshAll();
    document.getElementById("tabResult").click();
    await new Promise((r) => setTimeout(r, 500));
    const times = [];
    let last = performance.now();
    let running = true;
    const tick = (t) => {
      times.push(t - last);
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    document.getElementById("playBtn").click();
    requestAnimationFrame(tick);
    await new Promise((r) => setTimeout(r, 5000));
    running = false;
    document.getElementById("pauseBtn").click();
    times.shift();
    times.sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    const q = (f) => times[Math.min(times.length - 1, Math.floor(f * times.length))];
    return {
      frames: times.length, mean_ms: mean, fps: 1000 / mean, p50_ms: q(0.5), p95_ms: q(0.95), p99_ms: q(0.99),
      over_20ms: times.filter((t) => t > 20).length, layers: state.project.tracks.length,
      decoded: document.getElementById("preview").getVideoPlaybackQuality?.(),
    };
  });
  console.log(JSON.stringify(result, null, 2));
} finally {
  await ed.close();
}

// Frame times of the page while it plays a 1080p source with three layers on
// the result stage, in this machine's headless Chromium and in the editor's
// own window (WebKitGTK under Xvfb), side by side in one run. A measurement,
// not a test: run by hand after a (Release) build.
//   CVT_EXE=build-rel/corvanta-clip node bench/frontend_fps.mjs
// CVT_FPS_TARGETS: "chromium", "window" or both (the default), comma separated.
// CVT_FPS_ARGS: Chromium flags instead of --disable-gpu (space separated).
// CVT_FPS_NO_WORKER=1: the page finds no Worker, as in a web view without one,
// and draws on its own thread.
// Besides the animation-frame deltas it reports the page's own draw time
// (drawComposition with the raster forced), the frames the video element
// presented, the pictures the result canvas received (and the gaps between
// them), and the long animation frames' split into script, style and layout,
// and rendering, where the engine offers each measure.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { makeClip, openEditor, skipReason, tempDir, until } from "../tests/frontend/support.mjs";
import { openWindow, windowSkipReason } from "../tests/frontend/window.mjs";

const measure = async (noWorker) => {
  if (noWorker) globalThis.Worker = undefined;
  const { state } = await import("/state.js");
  const { markDirty } = await import("/history.js");
  const { refreshAll } = await import("/clock.js");
  const { drawComposition, lienzo } = await import("/preview.js");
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

  const stats = (xs) => {
    const v = [...xs].sort((a, b) => a - b);
    const q = (f) => v[Math.min(v.length - 1, Math.floor(f * v.length))];
    const mean = v.reduce((a, b) => a + b, 0) / v.length;
    return { n: v.length, mean: +mean.toFixed(2), p50: +q(0.5).toFixed(2), p95: +q(0.95).toFixed(2) };
  };

  // The page's own drawing, paused, with the raster forced by a one-pixel read.
  const ctx = lienzo();
  const draws = [];
  for (let i = 0; i < 20; i += 1) {
    const t0 = performance.now();
    drawComposition();
    ctx.getImageData(0, 0, 1, 1);
    draws.push(performance.now() - t0);
  }

  const loaf = [];
  let observer = null;
  if (PerformanceObserver.supportedEntryTypes?.includes("long-animation-frame")) {
    observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const script = e.scripts.reduce((a, s) => a + s.duration, 0);
        const worst = e.scripts.reduce((a, s) => (!a || s.duration > a.duration ? s : a), null);
        loaf.push({
          total: e.duration, script, style: e.duration - (e.styleAndLayoutStart - e.startTime), render: e.duration - (e.renderStart - e.startTime),
          worst: worst && `${worst.invoker} ${worst.sourceFunctionName || ""}@${(worst.sourceURL || "").split("/").pop()} ${worst.duration.toFixed(0)}ms`,
        });
      }
    });
    observer.observe({ type: "long-animation-frame", buffered: false });
  }
  const video = document.getElementById("preview");
  let presented0 = null;
  let presented1 = null;
  const onVideoFrame = (_now, meta) => {
    if (presented0 === null) presented0 = meta;
    presented1 = meta;
    video.requestVideoFrameCallback(onVideoFrame);
  };
  video.requestVideoFrameCallback?.(onVideoFrame);

  // Pictures the canvas received: every composition starts by filling the
  // whole canvas, so the fills are counted and timed.
  const canvasTimes = [];
  const fill = ctx.fillRect;
  ctx.fillRect = function (...args) {
    canvasTimes.push(performance.now());
    return fill.apply(this, args);
  };

  const times = [];
  let last = performance.now();
  let running = true;
  const tick = (t) => {
    times.push(t - last);
    last = t;
    if (running) requestAnimationFrame(tick);
  };
  const q0 = video.getVideoPlaybackQuality?.();
  document.getElementById("playBtn").click();
  requestAnimationFrame(tick);
  await new Promise((r) => setTimeout(r, 5000));
  running = false;
  document.getElementById("pauseBtn").click();
  observer?.disconnect();
  ctx.fillRect = fill;
  const canvasGaps = canvasTimes.slice(1).map((t, i) => t - canvasTimes[i]);
  const q1 = video.getVideoPlaybackQuality?.();
  times.shift();
  const frames = stats(times);
  const videoFps = presented0 && presented1
    ? (presented1.presentedFrames - presented0.presentedFrames) / ((presented1.mediaTime - presented0.mediaTime) || 1) * 1
    : null;
  return {
    raf_ms: frames,
    fps: +(1000 / frames.mean).toFixed(1),
    over_20ms: times.filter((t) => t > 20).length,
    draw_ms: stats(draws),
    canvas_pictures_per_s: +(canvasTimes.length / 5).toFixed(1),
    canvas_picture_gap_ms: canvasGaps.length ? stats(canvasGaps) : null,
    video_presented_per_media_s: videoFps && +videoFps.toFixed(1),
    video_dropped: q0 && q1 ? q1.droppedVideoFrames - q0.droppedVideoFrames : null,
    video_decoded: q0 && q1 ? q1.totalVideoFrames - q0.totalVideoFrames : null,
    long_frames: loaf.length
      ? { n: loaf.length, total: stats(loaf.map((l) => l.total)).mean, script: stats(loaf.map((l) => l.script)).mean, style_layout: stats(loaf.map((l) => l.style)).mean, render: stats(loaf.map((l) => l.render)).mean, worst_scripts: loaf.map((l) => l.worst).filter(Boolean).slice(0, 5) }
      : null,
    layers: state.project.tracks.length,
  };
};

const targets = (process.env.CVT_FPS_TARGETS || "chromium,window").split(",").map((t) => t.trim());
const browserArgs = process.env.CVT_FPS_ARGS ? process.env.CVT_FPS_ARGS.split(/\s+/).filter(Boolean) : undefined;
const noWorker = process.env.CVT_FPS_NO_WORKER === "1";
const dir = tempDir();
const clip = makeClip(join(dir, "fuente-1080p.mp4"), { width: 1920, height: 1080, seconds: 8 });
const results = {};

async function run(target, open) {
  mkdirSync(join(dir, target), { recursive: true });
  const ed = await open();
  try {
    await ed.page.click("#dropzone");
    await until(ed.page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { timeout: 30000 });
    results[target] = await ed.page.evaluate(measure, noWorker);
  } finally {
    await ed.close();
  }
}

for (const target of targets) {
  const reason = target === "window" ? windowSkipReason : skipReason;
  if (reason) {
    results[target] = { skipped: reason };
    continue;
  }
  if (target === "window") {
    await run(target, () => openWindow({ dir: join(dir, "window"), dialogs: [clip] }));
  } else {
    await run(target, () =>
      openEditor({ dir: join(dir, "chromium"), dialogs: [clip], viewport: { width: 1280, height: 900 }, browserArgs }),
    );
  }
}
console.log(JSON.stringify(results, null, 2));
const row = (t) => results[t]?.raf_ms ? `${t}: median ${results[t].raf_ms.p50} ms, p95 ${results[t].raf_ms.p95} ms, ${results[t].fps} fps` : `${t}: ${results[t]?.skipped ?? "no result"}`;
console.log(targets.map(row).join("\n"));

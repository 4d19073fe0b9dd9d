// Frame times of the timeline while items are pressed, dragged across lanes
// and released on a montage of 200 items on 5 tracks, in this machine's
// headless Chromium. A measurement, not a test: run by hand after a build.
//   CVT_EXE=build-rel/corvanta-clip node bench/timeline_drag.mjs
// CVT_DRAGS: how many drags (8); CVT_CLICKS: plain clicks on other items (4).
//
// A frame's time is the main thread's work for it: the script of the inputs
// and answers that changed something, plus the frame's rendering (style,
// layout, paint). The release has two such frames: the pointer up, and the
// one where the backend's answer replaces the project. The interval is the
// longer of the two animation-frame intervals on either side of that
// frame's callback: above 16.7 ms a frame was missed.
import { join } from "node:path";

import { makeClip, openEditor, skipReason, tempDir, until } from "../tests/frontend/support.mjs";

if (skipReason) {
  console.log(`skipped: ${skipReason}`);
  process.exit(0);
}
const PER_TRACK = 40;
const TRACKS = 5;
const DRAGS = Number(process.env.CVT_DRAGS ?? 8);
const CLICKS = Number(process.env.CVT_CLICKS ?? 4);
const dir = tempDir();
const clip = makeClip(join(dir, "fuente.mp4"), { width: 320, height: 180, seconds: PER_TRACK, audio: false });
const ed = await openEditor({ dir, dialogs: [clip], viewport: { width: 1920, height: 1000 } });
const { page } = ed;
try {
  await page.click("#dropzone");
  await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { timeout: 30000 });
  // Items of 500 ms every second: each has a gap of its own length after it,
  // so a drag by half a second lands (snapped) between its neighbours.
  await page.evaluate(
    async ({ perTrack, trackCount }) => {
      const { state } = await import("/state.js");
      const { markDirty } = await import("/history.js");
      const { renderTimeline } = await import("/timeline.js");
      const { renderAll } = await import("/clock.js");
      state.project.tracks = Array.from({ length: trackCount }, (_, t) => ({
        visible: true,
        items: Array.from({ length: perTrack }, (_, i) => ({
          id: `v${t}_${i}`,
          kind: { type: "video", source_id: "principal", source_in_ms: i * 1000 },
          start_ms: i * 1000,
          duration_ms: 500,
          dest: { x: 0, y: t * 300, width: 1080, height: 300 },
          source_rect: { x: 0, y: 0, width: 320, height: 180 },
          fit: "",
          speed: 1,
        })),
      }));
      markDirty();
      renderTimeline();
      renderAll({ montageChanged: true });
    },
    { perTrack: PER_TRACK, trackCount: TRACKS },
  );
  await page.waitForTimeout(300);

  await page.evaluate(async () => {
    const { bridge } = await import("/bridge.js");
    const frames = (window.__frames = []);
    const intervals = (window.__intervals = []);
    const PRIORITY = { move: 0, press: 1, release: 2, answer: 3 };
    // One measurement per frame: the script's own time in the tasks that
    // changed something, plus the frame's rendering, from its animation
    // callback to a message posted there (delivered once the rendering is
    // done). Idle time waiting for the display is not counted.
    let pending = null;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      frames.push({ phase: pending.phase, ms: pending.ms + (performance.now() - pending.r0), raf: pending.raf });
      pending = null;
    };
    const addTime = (phase, ms) => {
      if (pending) {
        pending.ms += ms;
        if (PRIORITY[phase] > PRIORITY[pending.phase]) pending.phase = phase;
        return;
      }
      pending = { phase, ms, raf: 0, r0: 0 };
      requestAnimationFrame((t) => {
        pending.raf = t;
        pending.r0 = performance.now();
        channel.port2.postMessage(0);
      });
    };
    // An input's handlers: from the capture phase on the window to the
    // bubble phase back on it.
    let inputAt = null;
    const phases = { pointerdown: "press", pointermove: "move", pointerup: "release" };
    for (const [eventType, phase] of Object.entries(phases)) {
      window.addEventListener(eventType, () => (inputAt = performance.now()), { capture: true });
      window.addEventListener(eventType, () => {
        if (inputAt !== null) addTime(phase, performance.now() - inputAt);
        inputAt = null;
      });
    }
    // A request sent outside an input handler costs its own sending (the
    // magnets count with the drag). The edit's answer is handled in the
    // task that resolves it: up to a message posted then, or the next
    // frame, whichever comes first.
    const invoke = bridge.invoke;
    bridge.invoke = async (command, payload) => {
      const t = performance.now();
      const p = invoke.call(bridge, command, payload);
      if (inputAt === null) addTime(command === "project_apply" ? "release" : "move", performance.now() - t);
      const r = await p;
      if (command === "project_apply") {
        const t0 = performance.now();
        let done = false;
        const finish = () => {
          if (done) return;
          done = true;
          addTime("answer", performance.now() - t0);
        };
        const c = new MessageChannel();
        c.port1.onmessage = finish;
        c.port2.postMessage(0);
        requestAnimationFrame(finish);
      }
      return r;
    };
    let last = performance.now();
    window.__measuring = true;
    const tick = (t) => {
      intervals.push({ at: t, ms: t - last });
      last = t;
      if (window.__measuring) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

  const geometry = await page.evaluate(async () => {
    const { timelineTotalMs } = await import("/timeline.js");
    const body = document.querySelector(".tl-body");
    const lane = document.querySelector(".tl-lane");
    return { pxPerMs: body.clientWidth / timelineTotalMs(), laneH: lane.offsetHeight };
  });
  const steps = () => page.evaluate(async () => (await import("/history.js")).history.past.length);
  const centre = async (id) => {
    const b = await page.locator(`.tl-item[data-id="${id}"]`).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const before = await steps();
  const t0 = Date.now();
  for (let d = 0; d < DRAGS; d++) {
    const track = d % TRACKS;
    const id = `v${track}_${3 + 4 * d}`;
    const { x, y } = await centre(id);
    const n = await steps();
    await page.mouse.move(x, y);
    await page.mouse.down();
    // Wander over the lanes and along the montage, then come back to half a
    // second later on the item's own lane.
    const far = geometry.pxPerMs * 3000;
    for (let i = 1; i <= 120; i++) {
      const f = i <= 60 ? i / 60 : (120 - i) / 60;
      const targetLane = Math.round(Math.sin((i / 120) * Math.PI * 2) * 2);
      const dy = Math.max(-track, Math.min(TRACKS - 1 - track, targetLane)) * geometry.laneH;
      await page.mouse.move(x + geometry.pxPerMs * 500 + f * far, y + dy);
    }
    await page.mouse.move(x + geometry.pxPerMs * 500, y);
    await page.mouse.up();
    await until(page, async (m) => (await import("/history.js")).history.past.length > m, n, { what: `the drag of ${id}` });
    await page.waitForTimeout(100);
  }
  for (let c = 0; c < CLICKS; c++) {
    const { x, y } = await centre(`v${c % TRACKS}_${30 + c}`);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.waitForTimeout(50);
    await page.mouse.up();
    await page.waitForTimeout(150);
  }
  const wallMs = Date.now() - t0;
  await page.waitForTimeout(200);
  const result = await page.evaluate(async () => {
    window.__measuring = false;
    const { state } = await import("/state.js");
    const r1 = (v) => Math.round(v * 10) / 10;
    const stats = (xs) => {
      const v = [...xs].sort((a, b) => a - b);
      if (!v.length) return null;
      return { n: v.length, median: r1(v[Math.floor((v.length - 1) / 2)]), worst: r1(v[v.length - 1]) };
    };
        // Work done in an input task before the frame shows in the interval that
    // ends at the frame, work after its callback in the next one: the longer.
    const interval = (raf) => {
      const i = window.__intervals.findIndex((f) => Math.abs(f.at - raf) < 0.01);
      return i >= 0 ? Math.max(window.__intervals[i].ms, window.__intervals[i + 1]?.ms ?? 0) : undefined;
    };
    const phase = (...names) => {
      const cs = window.__frames.filter((c) => names.includes(c.phase));
      return { work_ms: stats(cs.map((c) => c.ms)), interval_ms: stats(cs.map((c) => interval(c.raf)).filter((v) => v !== undefined)) };
    };
    return {
      items: document.querySelectorAll(".tl-item").length,
      tracks: state.project.tracks.length,
      press: phase("press"),
      move: phase("move"),
      release: phase("release", "answer"),
      release_pointerup: phase("release"),
      release_answer: phase("answer"),
    };
  });
  const stepsTaken = (await steps()) - before;
  console.log(JSON.stringify({ ...result, drags: DRAGS, clicks: CLICKS, history_steps: stepsTaken, wall_ms: wallMs, page_errors: ed.errors }, null, 2));
  const line = (k) => {
    const f = result[k];
    const s = (x) => (x ? `median ${x.median} worst ${x.worst} (n ${x.n})` : "-");
    return `${k.padEnd(18)} work ${s(f.work_ms)} | interval ${s(f.interval_ms)}`;
  };
  for (const k of ["press", "move", "release", "release_pointerup", "release_answer"]) console.log(line(k));
  if (stepsTaken !== DRAGS) console.log(`warning: ${stepsTaken} history steps for ${DRAGS} drags`);
} finally {
  await ed.close();
}

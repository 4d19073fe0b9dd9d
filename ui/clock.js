// The montage clock. The single video element carries the material's clock
// (seconds of the source file); the montage clock (seconds of the timeline)
// governs everything drawn. The translation between the two lives here.

import { clamp, formatTime } from "./format.js";
import { panels } from "./panels.js";
import { drawComposition, drawPlaying } from "./preview.js";
import { el, MAX_SPEED, MIN_SPEED, state } from "./state.js";

const now = () => globalThis.performance.now();
const SEEK_TOLERANCE_S = 0.02;
// How close to a run's end the material counts as there. WebKitGTK's player
// stops at the end of a file a hair short of it (5.999999999 s of 6 s) and
// stays there: held to the exact end, the clock would wait for it forever,
// neither looping nor stopping.
const RUN_END_SLACK_MS = 1;
const END_OF_FILE_S = 0.05;
const WAKE_LEAD_S = 1;
const WAKE_TRIES = 3;
const WAKE_WAIT_MS = 2000;
// How long a playing player may keep the same position before it is taken
// as stuck rather than slow.
const STALL_MS = 700;

let rafId = null;
// The playing player's last position and since when it has held it.
let held = { time: NaN, since: 0 };

export function speedOf(item) {
  const v = Number(item?.speed);
  if (!Number.isFinite(v) || v <= 0) return 1;
  return clamp(v, MIN_SPEED, MAX_SPEED);
}

// The video item that drives the player at a montage instant: the lowest
// visible track wins, the others draw their own region of the same frame.
export function driverAt(tMs, project = state.project) {
  for (const track of project?.tracks ?? []) {
    if (track.visible === false) continue;
    for (const item of track.items) {
      if (item.kind?.type !== "video") continue;
      if (item.start_ms <= tMs && tMs < item.start_ms + item.duration_ms) return item;
    }
  }
  return null;
}

// Runs of the montage: stretches in which the material advances without a
// jump at a fixed rate. Pure: from the project, the kept ranges and the duration.
export function buildRuns(project, segments, durationMs) {
  const runs = [];
  if (!project || !durationMs) return runs;
  const kept = segments.length ? segments : [{ startMs: 0, endMs: durationMs }];
  const cuts = [];
  for (const track of project.tracks) {
    for (const item of track.items) cuts.push(item.start_ms, item.start_ms + item.duration_ms);
  }
  for (const range of kept) {
    const points = [range.startMs, range.endMs];
    for (const c of cuts) if (c > range.startMs && c < range.endMs) points.push(c);
    points.sort((a, b) => a - b);
    for (let i = 0; i + 1 < points.length; i += 1) {
      const from = points[i];
      const to = points[i + 1];
      if (to - from < 1) continue;
      const driver = driverAt(from, project);
      const rate = driver ? speedOf(driver) : 1;
      const srcStart = driver ? driver.kind.source_in_ms + Math.round((from - driver.start_ms) * rate) : null;
      const srcEnd = driver ? srcStart + Math.round((to - from) * rate) : null;
      const prev = runs[runs.length - 1];
      const contiguous =
        prev &&
        prev.tEnd === from &&
        prev.rate === rate &&
        ((prev.srcEnd === null && srcStart === null) ||
          (prev.srcEnd !== null && srcStart !== null && Math.abs(prev.srcEnd - srcStart) <= 1));
      if (contiguous) {
        prev.tEnd = to;
        prev.srcEnd = srcEnd;
      } else {
        runs.push({ tStart: from, tEnd: to, rate, srcStart, srcEnd });
      }
    }
  }
  return runs;
}

export function rebuildRuns() {
  const c = state.clock;
  const before = c.tMs;
  c.runs = buildRuns(state.project, state.segments, state.durationMs);
  c.totalMs = c.runs.reduce((sum, r) => sum + (r.tEnd - r.tStart), 0);
  if (!c.runs.length) {
    c.tMs = 0;
    c.runIndex = -1;
    return;
  }
  seekTo(before, false);
}

export function runAt(tMs, runs = state.clock.runs) {
  const i = runs.findIndex((r) => r.tEnd > tMs);
  return i >= 0 ? i : runs.length - 1;
}

// The only code that sets the player's currentTime and playbackRate.
// `exact` seeks even when the player says it is already there; `before`
// (seconds) places it that much before the instant (after it when
// negative). Returns the position it sought, or null when it did not seek.
export function seekTo(tMs, keepPlaying = true, exact = false, before = 0) {
  const c = state.clock;
  const video = el.preview;
  if (!c.runs.length) {
    c.tMs = 0;
    c.runIndex = -1;
    return null;
  }
  const t = clamp(tMs, 0, c.runs[c.runs.length - 1].tEnd);
  const index = runAt(t);
  const run = c.runs[index];
  const intoRun = clamp(t, run.tStart, run.tEnd) - run.tStart;
  c.runIndex = index;
  c.tMs = run.tStart + intoRun;
  c.wallAnchor = now();
  if (!video) return null;
  if (run.srcStart === null) {
    if (!video.paused) video.pause();
    return null;
  }
  // A wake in progress places the player at the clock's instant when it is
  // done; seeking it now would undo the lead it took.
  if (mutedBeforeWake !== null && !exact && !(keepPlaying && c.playing)) return null;
  if (video.playbackRate !== run.rate) video.playbackRate = run.rate;
  const target = (run.srcStart + intoRun * run.rate) / 1000;
  let sought = null;
  if (exact || Math.abs(video.currentTime - target) > SEEK_TOLERANCE_S) {
    const wake = atEndOfFile(video) && !exact && video.paused && !(keepPlaying && c.playing);
    // Played to wake it, it must not run into the end again before it is
    // paused: it lands a little before the instant and is placed there after.
    sought = Math.max(0, target - (wake ? WAKE_LEAD_S : before));
    video.currentTime = sought;
    held.time = NaN;
    if (wake) wakeAfterEnd(video);
  }
  if (keepPlaying && c.playing && video.paused) play(video);
  return sought;
}

// Paused a hair short of the end, it has still run into it.
function atEndOfFile(video) {
  return video.ended || video.currentTime >= video.duration - END_OF_FILE_S;
}

function play(video) {
  const p = video.play();
  if (p && typeof p.catch === "function") p.catch(() => {});
}

// WebKitGTK's player, once it has played to the end of the file, takes a
// seek made while paused but never carries it out: it stays seeking and both
// stages keep the last frame until something plays it again. So it is played,
// muted, until it plays and the seek has landed, then paused and placed again
// at the clock's instant (the clock may have moved meanwhile, and the picture
// has run on a little past the position).
let wakes = 0;
let mutedBeforeWake = null;

async function wakeAfterEnd(video, tries = 0) {
  const mine = ++wakes;
  if (mutedBeforeWake === null) mutedBeforeWake = video.muted;
  video.muted = true;
  // Its play() may never settle (WebKitGTK fires no "playing" after the
  // end), so the landing is read from the player's own events; a pause (Stop,
  // another file) or a refused play ends the wait as well.
  await new Promise((r) => {
    const events = ["seeked", "timeupdate", "playing", "pause"];
    const done = () => {
      for (const e of events) video.removeEventListener(e, landed);
      clearTimeout(timer);
      r();
    };
    const landed = () => {
      if (!video.seeking || video.paused) done();
    };
    const timer = setTimeout(done, WAKE_WAIT_MS);
    for (const e of events) video.addEventListener(e, landed);
    const p = video.play();
    if (p && typeof p.catch === "function") p.catch(done);
  });
  // A later wake took over.
  if (mine !== wakes) return;
  const playing = state.clock.playing;
  if (!playing) video.pause();
  // A seek that landed late (a loaded machine) may have let it play into the
  // end again: woken once more, from further back.
  if (!playing && tries + 1 < WAKE_TRIES && atEndOfFile(video)) {
    video.currentTime = Math.max(0, video.duration - WAKE_LEAD_S * (tries + 2));
    wakeAfterEnd(video, tries + 1);
    return;
  }
  video.muted = mutedBeforeWake;
  mutedBeforeWake = null;
  if (playing) return;
  // Its position is read back late while it plays: it may already be past
  // where it says it is.
  seekTo(state.clock.tMs, false, true);
}

// WebKitGTK's player, after seeks made while paused at another speed, may
// take play() and never start: neither paused nor seeking, with only the
// frame at its position loaded, and held there. Paused and played again (from
// the clock's instant), it plays on.
function stalled(video, t) {
  if (video.paused || video.ended || video.currentTime !== held.time) {
    held = { time: video.currentTime, since: t };
    return false;
  }
  if (t - held.since < STALL_MS) return false;
  held.since = t;
  return true;
}

function restart(video) {
  video.pause();
  seekTo(state.clock.tMs, true, true);
}

export function advanceClock() {
  const c = state.clock;
  const run = c.runs[c.runIndex];
  if (!run) return;
  const video = el.preview;
  if (run.srcStart === null) {
    if (c.playing) {
      const t = now();
      c.tMs += t - c.wallAnchor;
      c.wallAnchor = t;
    }
  } else if (video && !video.seeking) {
    const t = now();
    if (c.playing && stalled(video, t)) {
      restart(video);
      return;
    }
    const material = run.tStart + (video.currentTime * 1000 - run.srcStart) / run.rate;
    // Past the end of the file there is no material left to follow (and a
    // player may stop a frame short of its end): the page's clock carries the
    // run on to its end, over the last frame.
    c.tMs = video.ended && c.playing ? Math.max(material, c.tMs + (t - c.wallAnchor)) : material;
    c.wallAnchor = t;
  }
  if (c.tMs < run.tEnd - RUN_END_SLACK_MS) {
    c.tMs = Math.max(c.tMs, run.tStart);
    return;
  }
  if (c.runIndex + 1 < c.runs.length) {
    seekTo(c.runs[c.runIndex + 1].tStart);
  } else if (state.loop) {
    seekTo(c.runs[0].tStart);
  } else {
    c.tMs = run.tEnd;
    halt(false);
  }
}

export function clockMs() {
  return Math.round(state.clock.tMs);
}

// Montage time to final-video time: the cut gaps removed.
export function toFinalTime(tMs, segments = state.segments) {
  if (!segments.length) return Math.max(0, tMs);
  let total = 0;
  for (const s of segments) {
    if (s.startMs > tMs) break;
    total += Math.min(tMs, s.endMs) - s.startMs;
  }
  return Math.max(0, total);
}

export function finalDurationMs() {
  if (state.clock.totalMs) return state.clock.totalMs;
  return state.segments.reduce((sum, s) => sum + (s.endMs - s.startMs), 0);
}

export function startLoop() {
  stopLoop();
  const step = () => {
    rafId = null;
    advanceClock();
    renderAll();
    if (state.clock.playing) rafId = globalThis.requestAnimationFrame(step);
  };
  rafId = globalThis.requestAnimationFrame(step);
}

export function stopLoop() {
  if (rafId !== null) globalThis.cancelAnimationFrame(rafId);
  rafId = null;
}

let layersOnScreen = "";

function renderLayerViews() {
  panels.layerList();
  panels.boxes();
  panels.sizeControls();
}

// Everything drawn from the montage clock. On an animation frame only what
// moves with the clock is redrawn, and the layer views only when the layers
// shown or their names (a title's is its text) changed; after a change of
// the montage or the cuts (`montageChanged`) the runs are rebuilt and the
// layer views redrawn first.
export function renderAll({ montageChanged = false } = {}) {
  if (montageChanged) {
    rebuildRuns();
    panels.deriveLayers();
    renderLayerViews();
  }
  const t = clockMs();
  panels.timelinePlayhead(t);
  if (el.timecode) {
    el.timecode.textContent = `${formatTime(toFinalTime(t))} / ${formatTime(finalDurationMs())}`;
  }
  if (state.durationMs) {
    const fraction = clamp(t / state.durationMs, 0, 1);
    if (el.trimPlayhead) el.trimPlayhead.style.left = `${fraction * 100}%`;
    panels.trimPlayhead(fraction);
  }
  panels.deriveLayers();
  const shown = state.layers.map((l) => `${l.id}\u0001${l.name}`).join("\u0000");
  if (shown !== layersOnScreen) {
    layersOnScreen = shown;
    renderLayerViews();
  }
  panels.captionPreview(t);
  panels.transcriptPlayhead(t);
  if (state.stage === "result") {
    if (state.clock.playing) drawPlaying(t);
    else drawComposition(t);
  }
}

export function videoLoaded() {
  return Boolean(state.sourcePath || el.sourceWrap?.classList.contains("loaded")) && state.durationMs > 0;
}

export function renderTransportState() {
  if (!el.playBtn) return;
  const loaded = videoLoaded();
  const playing = loaded && state.clock.playing;
  el.stopBtn.disabled = !loaded;
  el.playBtn.setAttribute("aria-pressed", String(playing));
  el.pauseBtn.setAttribute("aria-pressed", String(loaded && !playing));
  el.loopBtn.setAttribute("aria-pressed", String(state.loop));
  panels.clipActions();
}

export function toggleLoop() {
  state.loop = !state.loop;
  if (el.loopBtn) el.loopBtn.textContent = state.loop ? "Dejar de repetir" : "Reproducir en bucle";
  renderTransportState();
}

export function startPlayback() {
  if (!videoLoaded() || !state.clock.runs.length) return;
  state.clock.playing = true;
  seekTo(state.clock.tMs);
  startLoop();
  renderTransportState();
}

// A playing player's picture runs ahead of the position it reports (the
// frame presented for the next screen refresh, frames decoded ahead), and it
// pauses where its own playback is, not where the clock last followed it:
// left there, it shows a frame or more past the playhead (up to seven in
// WebKitGTK), the frame a cut at the playhead would not keep. So a pause
// takes the player back to the clock's instant, exactly (within the seek
// tolerance it would stay ahead); one that has run into the end of its file
// is placed through the wake. WebKitGTK's pause takes effect a moment later:
// a seek made before may land and play on a few milliseconds, so where it
// landed is checked and it is placed again. Chromium takes a seek to the
// very position it paused at as done without showing that position's frame:
// such a seek goes a hair (far under a frame) past it. Past, not before: on
// a frame's very start the frame shown is the one that starts there, the
// frame an export cut at that instant begins with. The clock stops on a
// whole millisecond, the instant a cut made there takes.
const PLACE_TRIES = 3;
const PLACE_NUDGE_S = 1e-5;
const PLACE_OFF_S = 0.001;
let placing = 0;

function placeAtClock(tries = 0) {
  const video = el.preview;
  const c = state.clock;
  if (!video || !c.runs.length) return;
  if (atEndOfFile(video)) {
    seekTo(c.tMs, false);
    return;
  }
  const mine = ++placing;
  const target = seekTo(c.tMs, false, true, -PLACE_NUDGE_S);
  if (target === null) return;
  video.addEventListener(
    "seeked",
    () => {
      if (mine !== placing || c.playing || tries + 1 >= PLACE_TRIES) return;
      if (Math.abs(video.currentTime - target) > PLACE_OFF_S && !atEndOfFile(video)) placeAtClock(tries + 1);
    },
    { once: true },
  );
}

function halt(placeBack) {
  const wasPlaying = state.clock.playing;
  state.clock.playing = false;
  state.clock.tMs = Math.round(state.clock.tMs);
  el.preview?.pause();
  stopLoop();
  if (placeBack && wasPlaying) placeAtClock();
  renderAll();
  renderTransportState();
}

// Pausa: the playhead stays where the clock was and the picture shows its frame.
export function stopPlayback() {
  halt(true);
}

export function stopAndRewind() {
  state.clock.playing = false;
  el.preview?.pause();
  stopLoop();
  seekTo(0, false);
  renderAll();
  renderTransportState();
}

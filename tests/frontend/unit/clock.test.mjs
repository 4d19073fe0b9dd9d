import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import {
  toFinalTime,
  advanceClock,
  buildRuns,
  finalDurationMs,
  rebuildRuns,
  seekTo,
  stopPlayback,
} from "../../../ui/clock.js";
import { el, state } from "../../../ui/state.js";
import { isRect, placement } from "../../../ui/preview.js";

globalThis.requestAnimationFrame = () => 0;
globalThis.cancelAnimationFrame = () => {};

// A stand-in for the video element that counts seeks.
function fakeVideo() {
  return {
    currentTime: 0,
    playbackRate: 1,
    paused: true,
    seeking: false,
    seeks: 0,
    plays: 0,
    set time(t) {
      this.currentTime = t;
    },
    play() {
      this.paused = false;
      this.plays += 1;
      return Promise.resolve();
    },
    pause() {
      this.paused = true;
    },
  };
}

function counted(video) {
  let t = video.currentTime;
  Object.defineProperty(video, "currentTime", {
    get: () => t,
    set: (v) => {
      t = v;
      video.seeks += 1;
    },
  });
  return video;
}

const video = (id, start_ms, duration_ms, source_in_ms, speed) => ({
  id,
  kind: { type: "video", source_id: "principal", source_in_ms },
  start_ms,
  duration_ms,
  dest: { x: 0, y: 0, width: 1080, height: 1920 },
  source_rect: { x: 0, y: 0, width: 640, height: 360 },
  ...(speed === undefined ? {} : { speed }),
});
const title = (start_ms, duration_ms) => ({
  id: "t",
  kind: { type: "text", content: "hola" },
  start_ms,
  duration_ms,
  dest: { x: 0, y: 0, width: 100, height: 100 },
});
const seg = (startMs, endMs) => ({ startMs, endMs });

function load(tracks, segments, durationMs = 20000) {
  state.project = { tracks: tracks.map((items) => ({ visible: true, items })) };
  state.segments = segments;
  state.durationMs = durationMs;
  state.clock = { tMs: 0, runs: [], runIndex: -1, totalMs: 0, playing: false, wallAnchor: 0 };
  state.loop = false;
  rebuildRuns();
}

beforeEach(() => {
  el.preview = counted(fakeVideo());
});

test("runs of a montage", () => {
  const cases = [
    { name: "untouched clip", tracks: [[video("a", 0, 20000, 0)]], segs: [seg(0, 20000)],
      runs: [{ tStart: 0, tEnd: 20000, rate: 1, srcStart: 0, srcEnd: 20000 }], total: 20000 },
    { name: "two contiguous pieces join", tracks: [[video("a", 0, 8000, 0), video("b", 8000, 12000, 8000)]],
      segs: [], runs: [{ tStart: 0, tEnd: 20000, rate: 1, srcStart: 0, srcEnd: 20000 }], total: 20000 },
    { name: "a cut gap", tracks: [[video("a", 0, 20000, 0)]], segs: [seg(0, 10000), seg(12000, 20000)],
      runs: [{ tStart: 0, tEnd: 10000, rate: 1, srcStart: 0, srcEnd: 10000 },
        { tStart: 12000, tEnd: 20000, rate: 1, srcStart: 12000, srcEnd: 20000 }], total: 18000 },
    { name: "speed 2", tracks: [[video("a", 0, 10000, 0, 2)]], segs: [seg(0, 10000)],
      runs: [{ tStart: 0, tEnd: 10000, rate: 2, srcStart: 0, srcEnd: 20000 }], total: 10000 },
    { name: "speed change enters the material where it was", tracks: [[video("a", 0, 5000, 0), video("b", 5000, 5000, 5000, 2)]],
      segs: [seg(0, 10000)], runs: [{ tStart: 0, tEnd: 5000, rate: 1, srcStart: 0, srcEnd: 5000 },
        { tStart: 5000, tEnd: 10000, rate: 2, srcStart: 5000, srcEnd: 15000 }], total: 10000 },
    { name: "kept segment inside a fast item", tracks: [[video("a", 0, 10000, 0, 2)]], segs: [seg(4000, 10000)],
      runs: [{ tStart: 4000, tEnd: 10000, rate: 2, srcStart: 8000, srcEnd: 20000 }], total: 6000 },
    { name: "a title over black", tracks: [[title(0, 3000)]], segs: [seg(0, 3000)],
      runs: [{ tStart: 0, tEnd: 3000, rate: 1, srcStart: null, srcEnd: null }], total: 3000 },
    { name: "speed out of range is clamped", tracks: [[video("a", 0, 3000, 0, 9)]], segs: [seg(0, 3000)],
      runs: [{ tStart: 0, tEnd: 3000, rate: 3, srcStart: 0, srcEnd: 9000 }], total: 3000 },
  ];
  for (const c of cases) {
    load(c.tracks, c.segs, c.segs.length ? c.segs.at(-1).endMs : 20000);
    assert.deepEqual(state.clock.runs, c.runs, c.name);
    assert.equal(state.clock.totalMs, c.total, c.name);
  }
});

test("the lowest visible video track drives the player", () => {
  const project = {
    tracks: [
      { visible: true, items: [video("low", 0, 4000, 1000)] },
      { visible: true, items: [video("high", 0, 4000, 7000)] },
    ],
  };
  assert.equal(buildRuns(project, [], 4000)[0].srcStart, 1000);
  project.tracks[0].visible = false;
  assert.equal(buildRuns(project, [], 4000)[0].srcStart, 7000);
});

test("final time removes the cut gaps", () => {
  load([[video("a", 0, 20000, 0)]], [seg(0, 10000), seg(12000, 20000)]);
  assert.equal(toFinalTime(13000), 11000);
  assert.equal(finalDurationMs(), 18000);
  assert.equal(toFinalTime(-5, []), 0);
});

test("placing the player", () => {
  load([[video("a", 0, 20000, 0)]], [seg(0, 10000), seg(12000, 20000)]);
  seekTo(11000);
  assert.equal(state.clock.tMs, 12000, "a gap lands at the start of the next run");
  assert.equal(el.preview.currentTime, 12);
  const seeks = el.preview.seeks;
  seekTo(12000);
  assert.equal(el.preview.seeks, seeks, "the same instant never seeks again");

  load([[video("a", 0, 10000, 0, 2)]], [seg(0, 10000)]);
  seekTo(1000);
  assert.equal(el.preview.playbackRate, 2);
  assert.equal(el.preview.currentTime, 2);

  load([[title(0, 3000)]], [seg(0, 3000)]);
  el.preview.paused = false;
  seekTo(500);
  assert.equal(el.preview.paused, true, "a run without video pauses the player");
});

// A cut takes the playhead's whole millisecond; paused, the picture must be
// the frame shown there, which on a frame's very start is the frame that
// starts there (as the export cuts), so the placing seek goes a hair past.
test("a pause stops on a whole millisecond and places the player a hair past it", () => {
  for (const [clock, stopped] of [[1399.6, 1400], [1400.4, 1400], [1366.5, 1367]]) {
    load([[video("a", 0, 20000, 0)]], [seg(0, 20000)]);
    el.preview.addEventListener = () => {};
    el.preview.paused = false;
    Object.assign(state.clock, { playing: true, tMs: clock, runIndex: 0 });
    stopPlayback();
    assert.equal(state.clock.tMs, stopped);
    const past = el.preview.currentTime - stopped / 1000;
    assert.ok(past > 0 && past < 1e-4, `${clock}: the player at ${el.preview.currentTime} s`);
  }
});

test("the clock step crosses gaps, stops at the end, or loops", () => {
  load([[video("a", 0, 20000, 0)]], [seg(0, 10000), seg(12000, 20000)]);
  state.clock.playing = true;
  seekTo(9900);
  el.preview.currentTime = 10.05;
  advanceClock();
  assert.equal(state.clock.runIndex, 1);
  assert.equal(state.clock.tMs, 12000);
  assert.equal(el.preview.currentTime, 12);

  el.preview.currentTime = 20.1;
  advanceClock();
  assert.equal(state.clock.tMs, 20000);
  assert.equal(state.clock.playing, false);
  assert.equal(el.preview.paused, true);

  state.loop = true;
  state.clock.playing = true;
  seekTo(19990);
  el.preview.currentTime = 20.1;
  advanceClock();
  assert.equal(state.clock.tMs, 0);
  assert.equal(state.clock.playing, true);

  // A player that halts a hair short of the file's end has reached it.
  seekTo(19990);
  el.preview.currentTime = 19.999999999;
  advanceClock();
  assert.equal(state.clock.tMs, 0, "loops from just short of the end");
  state.loop = false;
  seekTo(19990);
  el.preview.currentTime = 19.999999999;
  advanceClock();
  assert.equal(state.clock.tMs, 20000);
  assert.equal(state.clock.playing, false, "stops just short of the end");
});

test("an ended player: the clock carries its run on, and a paused seek wakes it", async () => {
  // Sped up to use the clip up to its end; the player stops a frame short of it.
  load([[video("a", 0, 9600, 0, 1.25)], [title(9600, 2400)]], [], 12000);
  const realNow = performance.now;
  let wall = 1000;
  performance.now = () => wall;
  try {
    state.clock.playing = true;
    seekTo(9000);
    Object.assign(el.preview, { ended: true, paused: true, duration: 12 });
    el.preview.currentTime = 11.967;
    advanceClock();
    const held = state.clock.tMs;
    assert.ok(held >= 9573 && held < 9600, `${held}`);
    wall += 100;
    advanceClock();
    assert.equal(state.clock.runIndex, 1, "the page's clock reached the run's end");
  } finally {
    performance.now = realNow;
  }

  state.clock.playing = false;
  const listeners = new Map();
  Object.assign(el.preview, {
    ended: true, paused: true, muted: false, seeking: true,
    addEventListener: (e, f) => listeners.set(e, f),
    removeEventListener: (e) => listeners.delete(e),
  });
  // Its play() never settles; the landing is what ends the wake.
  el.preview.play = function play() {
    this.paused = false;
    this.plays += 1;
    return new Promise(() => {});
  };
  el.preview.currentTime = 12;
  const plays = el.preview.plays;
  seekTo(2000, false);
  assert.equal(el.preview.plays, plays + 1, "played to carry the seek out");
  assert.equal(el.preview.muted, true, "without a sound");
  assert.ok(el.preview.currentTime < 2.5, "landing short of the instant, not to run into the end");
  Object.assign(el.preview, { seeking: false, ended: false });
  listeners.get("seeked")();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(el.preview.paused, true);
  assert.equal(el.preview.muted, false);
  assert.equal(el.preview.currentTime, 2.5);
  assert.equal(state.clock.tMs, 2000);
});

test("a playing player that holds its position is placed again and played; a slow one is left alone", () => {
  load([[video("a", 0, 9600, 0, 1.25)]], [], 9600);
  const realNow = performance.now;
  let wall = 1000;
  performance.now = () => wall;
  try {
    seekTo(6000, false);
    state.clock.playing = true;
    seekTo(6000);
    const { seeks, plays } = el.preview;
    for (const [step, time] of [[300, 7.5], [300, 7.52], [600, 7.52]]) {
      wall += step;
      el.preview.currentTime = time;
      advanceClock();
    }
    assert.equal(el.preview.plays, plays, "moving, if slowly");
    wall += 200;
    advanceClock();
    assert.equal(el.preview.plays, plays + 1, "held too long: played again");
    assert.ok(el.preview.seeks > seeks + 2, "from the clock's instant");
    assert.equal(el.preview.currentTime, (state.clock.tMs * 1.25) / 1000);
  } finally {
    performance.now = realNow;
  }
});

test("drawable rectangles and contain placement", () => {
  assert.equal(isRect({ x: 0, y: 0, width: 1080, height: 1920 }), true);
  for (const bad of [{ x: NaN, y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: Infinity, height: 1 },
    { x: 0, y: 0, width: 0, height: 5 }, null]) {
    assert.equal(isRect(bad), false);
  }
  const slot = { x: 0, y: 0, width: 1080, height: 1080 };
  assert.deepEqual(placement({ x: 0, y: 0, width: 1920, height: 1080 }, slot, "contain"), { x: 0, y: 236, width: 1080, height: 607 });
  assert.equal(placement({ x: 0, y: 0, width: 1920, height: 1080 }, slot, "cover"), slot);
});

// The source stage for every shape of video and the boxes over both stages,
// in headless Chromium and in the desktop window: a phone clip, a tall
// small one and a 4:3 one each show their own picture fitted in the stage
// with a layer's box on its part of the picture, and a title's hover note
// on the timeline goes with the title when another video opens under a still
// pointer; with a horizontal output the boxes lie on their layers; the title
// editor shows the size held.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, scaled, tempDir, until, untilScreen } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const SHAPES = [
  { width: 1080, height: 1920 },
  { width: 720, height: 1280 },
  { width: 960, height: 720 },
];
// Both pictures reduced alike, as in the window media test.
const CMP = { width: 48, height: 48 };
const THRESHOLD = 20;
const INSET = 6;

let media = null;
// One set of clips for the whole file.
function clips() {
  if (!media) {
    const dir = tempDir();
    media = SHAPES.map((s) => ({ ...s, path: makeClip(join(dir, `forma-${s.width}x${s.height}.mp4`), { ...s, seconds: 3 }) }));
  }
  return media;
}

function reduce(args, input) {
  return execFileSync("ffmpeg", ["-v", "error", ...args, "-vf",
    `scale=${CMP.width}:${CMP.height}:flags=area,format=rgb24`, "-frames:v", "1", "-f", "rawvideo", "-"],
  { input, maxBuffer: 64 << 20 });
}

function mad(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

// The stage, the picture and the whole-frame layer's box, in CSS pixels.
async function geometry(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const { state } = await import("/state.js");
    const rect = (node) => {
      const r = node.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const v = document.getElementById("preview");
    // The first layer's box, and where its part of the source lies on the picture.
    const layer = state.layers[0];
    const box = layer && document.querySelector(`#sourceBoxes .layer-box[data-id="${layer.id}"]`);
    const picture = rect(v);
    const k = picture.width / state.sourceWidth;
    const want = layer && { x: picture.x + layer.source.x * k, y: picture.y + layer.source.y * k,
      width: layer.source.width * k, height: layer.source.height * k };
    return { stage: rect(document.getElementById("stageSource")), video: picture, box: box ? rect(box) : null, want,
      time: v.currentTime, playing: state.clock.playing && !v.paused };
  });
}

// The screen over the picture against the file's frame at the shown time.
async function pictureDiff(page, clip, g) {
  const r = { x: g.video.x + INSET, y: g.video.y + INSET, width: g.video.width - 2 * INSET, height: g.video.height - 2 * INSET };
  const shot = await page.grab(r);
  const screen = reduce(["-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", `${shot.width}x${shot.height}`, "-i", "-"], shot.rgb);
  const crop = `crop=iw*${(shot.width / g.video.width).toFixed(5)}:ih*${(shot.height / g.video.height).toFixed(5)}`;
  const n = Math.floor(g.time * 30 + 1e-3);
  const diffs = [n - 1, n, n + 1].filter((k) => k >= 0).map((k) => {
    const file = execFileSync("ffmpeg", ["-v", "error", "-ss", String(Math.max(0, k / 30 - 0.001)), "-i", clip.path,
      "-vf", `${crop},scale=${CMP.width}:${CMP.height}:flags=area,format=rgb24`, "-frames:v", "1", "-f", "rawvideo", "-"],
    { maxBuffer: 64 << 20 });
    return mad(screen, file);
  });
  return Math.min(...diffs);
}

// The geometry and the picture's difference once the frame is on the
// screen: the compositor paints a decoded frame a little later, and on a
// busy machine more than a frame or two later.
function shown(page, clip) {
  return untilScreen(async () => {
    const g = await geometry(page);
    return { g, diff: await pictureDiff(page, clip, g) };
  }, (seen) => seen.diff < THRESHOLD);
}

// The note shown over the timeline, where it lies, or null.
function timelineNote() {
  const n = document.getElementById("tlTip");
  if (n.hidden) return null;
  const r = n.getBoundingClientRect();
  return { text: n.textContent, x: r.x, y: r.y, width: r.width, height: r.height };
}

// The share of a grab that is a note's black.
function blackShare(shot) {
  let black = 0;
  for (let i = 0; i + 2 < shot.rgb.length; i += 3) {
    if (shot.rgb[i] < 10 && shot.rgb[i + 1] < 10 && shot.rgb[i + 2] < 10) black += 1;
  }
  return black / (shot.rgb.length / 3);
}

function assertFitted(g, clip, when) {
  const { stage, video, box } = g;
  const what = `${clip.width}×${clip.height} ${when}`;
  assert.ok(video.width > 50 && video.height > 50, `${what}: picture ${video.width}×${video.height}`);
  assert.ok(video.x >= stage.x - 1 && video.y >= stage.y - 1 && video.x + video.width <= stage.x + stage.width + 1 &&
    video.y + video.height <= stage.y + stage.height + 1, `${what}: picture ${JSON.stringify(video)} outside ${JSON.stringify(stage)}`);
  assert.ok(Math.abs(video.width - (video.height * clip.width) / clip.height) <= 1.5, `${what}: shape ${video.width}×${video.height}`);
  assert.ok(box, `${what}: no box`);
  for (const k of ["x", "y", "width", "height"]) {
    assert.ok(Math.abs(box[k] - g.want[k]) <= 2, `${what}: box ${k} ${box[k]} against its layer's ${g.want[k]} on the picture`);
  }
}

for (const target of TARGETS) {
  const opts = { skip: targetSkipReason(target) ?? false, timeout: scaled(300000) };

  test(`in the ${target} every shape of source shows its picture fitted in the stage, each box on its part of it`, opts, async () => {
    const all = clips();
    const ed = await openTarget(target, { dialogs: all.map((c) => c.path) });
    const { page } = ed;
    try {
      let note = null;
      for (const [i, clip] of all.entries()) {
        if (note) {
          // Opened from the keyboard, the pointer still where the note showed.
          await page.evaluate(() => document.getElementById("dropzone").focus());
          await page.press("Enter");
        } else {
          await page.click("#dropzone");
        }
        await until(page, async (c) => {
          const { state } = await import("/state.js");
          const v = document.getElementById("preview");
          return state.sourcePath === c.path && state.sourceWidth === c.width && v.readyState >= 2 && !v.seeking;
        }, clip, { what: `${clip.width}×${clip.height}`, timeout: 30000 });
        if (note) {
          assert.equal(await page.evaluate(timelineNote), null, "the title's note after another video opened");
          // The page has taken the note away; the screen follows a frame or more later.
          const left = await untilScreen(async () => ({ black: blackShare(await page.grab(note)), page: await page.evaluate(timelineNote) }),
            (seen) => seen.black < 0.1);
          assert.ok(left.black < 0.1,
            `the screen still shows a note where the title's was (${left.black.toFixed(2)} black; the page's note: ${JSON.stringify(left.page)})`);
          note = null;
        }
        const { g: start, diff: first } = await shown(page, clip);
        assertFitted(start, clip, "paused");
        assert.ok(first < THRESHOLD, `${clip.width}×${clip.height} at the start: ${first.toFixed(2)}`);

        const track = await page.evaluate(() => {
          const r = document.getElementById("trimTrack").getBoundingClientRect();
          return { width: r.width, height: r.height };
        });
        await page.clickAt("#trimTrack", Math.round(track.width * 0.6), Math.round(track.height / 2));
        await until(page, () => {
          const v = document.getElementById("preview");
          return v.currentTime > 1.2 && !v.seeking && v.readyState >= 2;
        }, null, { what: "the seek", timeout: 30000 });
        const { g: seeked, diff: middle } = await shown(page, clip);
        assertFitted(seeked, clip, "after a seek");
        assert.ok(middle < THRESHOLD, `${clip.width}×${clip.height} after a seek: ${middle.toFixed(2)}`);

        // On a loop, so that a slow read cannot land after the clip's end,
        // where no layer is on screen any more.
        if (i === 0) await page.click("#loopBtn");
        await page.click("#playBtn");
        await until(page, (t) => document.getElementById("preview").currentTime > t + 0.2, seeked.time, { what: "playback", timeout: 30000 });
        const playing = await geometry(page);
        assert.ok(playing.playing, `${clip.width}×${clip.height}: the read was not taken while playing`);
        assertFitted(playing, clip, "playing");
        await page.click("#pauseBtn");

        if (i === 0) {
          // A title on a lane of its own, the pointer resting on its block.
          await page.evaluate(async () => {
            const { state } = await import("/state.js");
            state.project.tracks.push({ visible: true, items: [{ id: "rotulo", kind: { type: "text", content: "Gran jugada" },
              start_ms: 0, duration_ms: 2000, dest: { x: 140, y: 200, width: 800, height: 200 }, source_rect: null }] });
            (await import("/timeline.js")).renderTimeline();
          });
          await page.hover('.tl-item[data-id="rotulo"]', 30, 8);
          note = await until(page, timelineNote, null, { what: "the title's note" });
          assert.equal(note.text, "Gran jugada · 0:00 → 0:02");
          const shownBlack = await untilScreen(async () => blackShare(await page.grab(note)), (black) => black > 0.5);
          assert.ok(shownBlack > 0.5, `the note is not on the screen (${shownBlack.toFixed(2)} black)`);
        }
      }
    } finally {
      await ed.close();
    }
  });

  test(`in the ${target} a horizontal output keeps each box on its layer, and the title editor shows the size held`, opts, async () => {
    const dir = tempDir();
    const clip = makeClip(join(dir, "partida.mp4"), { seconds: 2 });
    const ed = await openTarget(target, { dir, dialogs: [clip] });
    const { page } = ed;
    try {
      await page.click("#dropzone");
      await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip", timeout: 30000 });
      // The camera across the top third, the game below it, a title on top.
      await page.evaluate(async () => {
        const { state } = await import("/state.js");
        const { renderAll } = await import("/clock.js");
        const { panels } = await import("/panels.js");
        const item = (id, kind, dest, source_rect = null) => ({ id, kind, start_ms: 0, duration_ms: state.durationMs, source_rect, dest });
        const video = { type: "video", source_id: "principal", source_in_ms: 0 };
        state.project.tracks = [
          { visible: true, items: [item("juego", video, { x: 0, y: 640, width: 1080, height: 1280 }, { x: 0, y: 0, width: 480, height: 360 })] },
          { visible: true, items: [item("camara", video, { x: 0, y: 0, width: 1080, height: 640 }, { x: 480, y: 0, width: 160, height: 120 })] },
          { visible: true, items: [item("rotulo", { type: "text", content: "Hola", font_size: 96, color_rgb: 0xffffff }, { x: 140, y: 200, width: 800, height: 200 })] },
        ];
        state.selectedId = "rotulo";
        renderAll({ montageChanged: true });
        panels.titleEditor();
        document.getElementById("tabResult").click();
      });
      const held = () => page.evaluate(async () => {
        const { state } = await import("/state.js");
        const t = state.project.tracks.flatMap((tr) => tr.items).find((i) => i.id === "rotulo");
        return { project: t.kind.font_size, out: document.getElementById("titleSizeOut").textContent,
          slider: Number(document.getElementById("titleSize").value) };
      });
      await page.click('.rail-tab[data-section="exportar"]');
      for (const [label, orientation] of [["1080p horizontal · 1920×1080", "horizontal"], ["1080p vertical · 1080×1920", "vertical"],
        ["1080p horizontal · 1920×1080", "horizontal"], ["1080p vertical · 1080×1920", "vertical"]]) {
        await page.select("#outputSize", label);
        await until(page, async (o) => (await import("/state.js")).OUTPUT.orientation === o &&
          document.getElementById("resultCanvas").width === (o === "horizontal" ? 1920 : 1080), orientation, { what: orientation });
        const size = await until(page, async () => {
          const h = await held();
          return h.out === String(h.project) ? h : null;
        }, null, { what: `the title size after ${label}` }).catch(async () => held());
        assert.equal(size.out, String(size.project), `${label}: the editor reads ${size.out}, the project holds ${size.project}`);
        assert.ok(Math.abs(size.slider - size.project) <= 1, `${label}: the slider at ${size.slider}, the project ${size.project}`);

        // The boxes follow the canvas once the page has laid it out again,
        // which on a busy machine takes more than a frame or two.
        const misplacedNow = () => page.evaluate(async () => {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const { OUTPUT, state } = await import("/state.js");
          const canvas = document.getElementById("resultCanvas").getBoundingClientRect();
          const out = [];
          for (const item of state.project.tracks.flatMap((t) => t.items)) {
            const box = document.querySelector(`#destBoxes .layer-box[data-id="${item.id}"]`)?.getBoundingClientRect();
            if (!box) {
              out.push(`${item.id}: no box`);
              continue;
            }
            const sx = canvas.width / OUTPUT.width;
            const sy = canvas.height / OUTPUT.height;
            const want = { x: canvas.x + item.dest.x * sx, y: canvas.y + item.dest.y * sy, width: item.dest.width * sx, height: item.dest.height * sy };
            for (const k of ["x", "y", "width", "height"]) {
              if (Math.abs(box[k] - want[k]) > 2) out.push(`${item.id} ${k}: box ${box[k].toFixed(1)}, layer ${want[k].toFixed(1)}`);
            }
          }
          return out;
        });
        let misplaced = await misplacedNow();
        for (const end = Date.now() + scaled(10000); misplaced.length > 0 && Date.now() < end; ) {
          misplaced = await misplacedNow();
        }
        assert.deepEqual(misplaced, [], label);
      }
    } finally {
      await ed.close();
    }
  });
}

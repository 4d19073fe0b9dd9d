// Local media in the desktop window, as a user sees it on the screen: files
// opened through the picker play, the source stage shows the file's own
// frame at the start and after a seek, the result stage shows the
// composition, and files the window cannot play say why in Spanish.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { makeClip, scaled, tempDir, until, untilScreen } from "./support.mjs";
import { openWindow, windowSkipReason } from "./window.mjs";

const opts = { skip: windowSkipReason ?? false, timeout: scaled(420000) };

// Mean absolute difference per channel (0-255) between the screen and the
// file's decoded frame, both reduced to one small size by FFmpeg so that the
// comparison weighs content, not the two scalers' fine detail. The stage's
// own drawing (box outlines, labels, handles) stays well under it; a black
// or wrong frame is far above.
const THRESHOLD = 12;
const CMP = { width: 192, height: 108 };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// Frame n of a constant-rate file: a seek to just before it, then the first
// frame at or after that instant.
function frame(file, n, { width, height } = CMP, fps = 30) {
  return execFileSync("ffmpeg", [
    "-v", "error", "-ss", String(Math.max(0, n / fps - 0.001)), "-i", file,
    "-vf", `scale=${width}:${height}:flags=area,format=rgb24`, "-frames:v", "1", "-f", "rawvideo", "-",
  ], { maxBuffer: 64 << 20 });
}

// Raw RGB of one size brought to another, through the same reduction.
function reduce(rgb, width, height, to = CMP) {
  return execFileSync("ffmpeg", [
    "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", `${width}x${height}`, "-i", "-",
    "-vf", `scale=${to.width}:${to.height}:flags=area,format=rgb24`, "-f", "rawvideo", "-",
  ], { input: rgb, maxBuffer: 64 << 20 });
}

function mad(a, b) {
  assert.equal(a.length, b.length);
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

function mean(a) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += a[i];
  return sum / a.length;
}


// Where the picture lies inside the video element (object-fit: contain),
// once two frames have been presented.
async function shownPicture(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const v = document.getElementById("preview");
    const box = v.getBoundingClientRect();
    const scale = Math.min(box.width / v.videoWidth, box.height / v.videoHeight);
    const width = v.videoWidth * scale;
    const height = v.videoHeight * scale;
    return {
      x: box.x + (box.width - width) / 2 + 2,
      y: box.y + (box.height - height) / 2 + 2,
      width: width - 4,
      height: height - 4,
      time: v.currentTime,
    };
  });
}

// The screen against the file's frame at the player's time, once the screen
// shows that frame (the compositor presents it a frame or more after the
// player has it) or the wait's bound has passed.
function screenAgainstFile(win, file, fps) {
  return untilScreen(async () => {
    const shown = await shownPicture(win.page);
    const grabbed = win.grab(shown);
    const screen = reduce(grabbed.rgb, grabbed.width, grabbed.height);
    const n = Math.floor(shown.time * fps + 1e-3);
    // The presented frame is the one at or just before the current time.
    const diffs = [n - 1, n, n + 1].filter((k) => k >= 0).map((k) => mad(screen, frame(file, k, CMP, fps)));
    return { diff: Math.min(...diffs), brightness: mean(screen), time: shown.time, screen };
  }, (seen) => seen.diff < THRESHOLD);
}

async function openThroughPicker(page, name) {
  await page.evaluate(() => {
    window.__loaded = [];
    const v = document.getElementById("preview");
    if (!window.__listening) {
      window.__listening = true;
      v.addEventListener("loadeddata", () => window.__loaded.push(decodeURIComponent(v.currentSrc)));
    }
  });
  await page.click("#dropzone");
  return name;
}

test("the window plays MP4, WebM and Matroska from the picker and shows their frames", opts, async () => {
  const dir = tempDir();
  // HD pictures tagged BT.709, as cameras and encoders write them: an
  // untagged one leaves the colour matrix to each decoder's guess.
  const hd = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"];
  const mp4 = join(dir, "directo.mp4");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=4", "-f", "lavfi", "-i", "sine=duration=4",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", ...hd, "-c:a", "aac", "-shortest", mp4]);
  const webm = join(dir, "vp9.webm");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", "-f", "lavfi", "-i", "sine=duration=4",
    "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", "-shortest", webm]);
  // Quotes, '#', '?', '%', spaces and letters outside ASCII in the name.
  const mkv = join(dir, `partida "final" 'b' #1 ?x %41 ñandú.mkv`);
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=4", "-f", "lavfi", "-i", "sine=duration=4",
    "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", ...hd,
    "-c:a", "libmp3lame", "-shortest", mkv]);

  const win = await openWindow({ dir, dialogs: [mp4, webm, mkv] });
  const figures = {};
  try {
    for (const file of [mp4, webm, mkv]) {
      const name = file.split("/").pop();
      await openThroughPicker(win.page, name);
      await until(win.page, (n) => window.__loaded.some((src) => src.endsWith(n)), name, { what: `loadeddata of ${name}`, timeout: 30000 });
      const state = await win.page.evaluate(async () => {
        const { state } = await import("/state.js");
        const v = document.getElementById("preview");
        return { path: state.sourcePath, width: v.videoWidth, duration: v.duration, error: v.error?.code ?? null };
      });
      assert.equal(state.path, file);
      assert.equal(state.error, null);
      assert.ok(state.width > 0, name);

      // The first frame, on the screen.
      const start = await screenAgainstFile(win, file, 30);
      assert.ok(start.brightness > 20, `${name}: the stage is black (${start.brightness.toFixed(1)})`);
      assert.ok(start.diff < THRESHOLD, `${name} at ${start.time}s: ${start.diff.toFixed(2)}`);

      // A click in the middle of the trim bar moves there; the stage follows.
      const track = await win.page.evaluate(() => {
        const r = document.getElementById("trimTrack").getBoundingClientRect();
        return { width: r.width, height: r.height };
      });
      await win.page.clickAt("#trimTrack", track.width / 2, track.height / 2);
      await until(win.page, () => {
        const v = document.getElementById("preview");
        return v.currentTime > 1.5 && !v.seeking && v.readyState >= 2;
      }, null, { what: `the seek in ${name}`, timeout: 30000 });
      const middle = await screenAgainstFile(win, file, 30);
      assert.ok(middle.time > 1.5 && middle.time < 2.5, `${name}: seeked to ${middle.time}`);
      assert.ok(middle.diff < THRESHOLD, `${name} at ${middle.time}s: ${middle.diff.toFixed(2)}`);
      const againstStart = mad(middle.screen, frame(file, 0));
      assert.ok(againstStart > middle.diff + 2, `${name}: the seek did not change the picture`);

      // The result stage: the composition drawn from the playing file. The
      // canvas must stay readable (the media answers the page's origin).
      await win.page.click("#tabResult");
      const { grabbed, resultDiff } = await untilScreen(async () => {
        const result = await win.page.evaluate(async () => {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const c = document.getElementById("resultCanvas");
          const r = c.getBoundingClientRect();
          return { x: r.x + 2, y: r.y + 2, width: r.width - 4, height: r.height - 4, png: c.toDataURL("image/png") };
        });
        const shot = win.grab(result);
        const png = join(dir, "result.png");
        writeFileSync(png, Buffer.from(result.png.slice(result.png.indexOf(",") + 1), "base64"));
        const drawn = execFileSync("ffmpeg", ["-v", "error", "-i", png, "-vf",
          `crop=iw-${Math.round((4 * 1080) / (result.width + 4))}:ih-${Math.round((4 * 1920) / (result.height + 4))},` +
          `scale=${shot.width}:${shot.height}:flags=area,format=rgb24`, "-f", "rawvideo", "-"], { maxBuffer: 64 << 20 });
        return { grabbed: shot, resultDiff: mad(shot.rgb, drawn) };
      }, (seen) => seen.resultDiff < THRESHOLD && mean(seen.grabbed.rgb) > 20);
      assert.ok(mean(grabbed.rgb) > 20, `${name}: the result stage is black`);
      assert.ok(resultDiff < THRESHOLD, `${name}: result stage against its canvas ${resultDiff.toFixed(2)}`);
      await win.page.click("#tabSource");
      figures[name] = { start: start.diff.toFixed(2), middle: middle.diff.toFixed(2), result: resultDiff.toFixed(2) };
    }
    console.log("mean differences", JSON.stringify(figures));
  } finally {
    await win.close();
  }
});

test("files the window cannot play say why, and the window stays usable", opts, async () => {
  const dir = tempDir();
  const empty = join(dir, "vacío.mp4");
  writeFileSync(empty, "");
  // FFmpeg reads UT Video; the window's player has no decoder for it.
  const odd = join(dir, "utvideo.mkv");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=1", "-c:v", "utvideo", odd]);
  const good = makeClip(join(dir, "bueno.mp4"), { seconds: 2 });

  const win = await openWindow({ dir, dialogs: [empty, odd, good] });
  try {
    // Read before the click: on a busy machine the message can be there
    // before the click's own answer.
    const before = await win.page.evaluate(() => document.getElementById("frameEmpty").textContent);
    await win.page.click("#dropzone");
    const first = await until(win.page, (m) => {
      const t = document.getElementById("frameEmpty").textContent;
      return t && t !== m ? t : null;
    }, before, { what: "the empty file's message", timeout: 30000 });
    assert.match(first, /no pudo leer el archivo/);

    await win.page.click("#dropzone");
    const second = await until(win.page, () => {
      const t = document.getElementById("frameEmpty").textContent;
      return t.includes("GStreamer") ? t : null;
    }, null, { what: "the unplayable format's message", timeout: 30000 });
    assert.match(second, /^No se pudo cargar el vídeo: (no se pudo decodificar el vídeo|el origen fue rechazado o no es accesible)\. /);
    assert.match(second, /gstreamer1\.0-libav/);
    assert.match(second, /La exportación sí funciona/);

    await openThroughPicker(win.page, "bueno.mp4");
    await until(win.page, () => window.__loaded.some((s) => s.endsWith("bueno.mp4")), null, { what: "the next file", timeout: 30000 });
  } finally {
    await win.close();
  }
});

test("a file cut short or growing while it plays: the window plays what it can or says why", opts, async () => {
  const dir = tempDir();
  const cut = makeClip(join(dir, "recorte.mp4"), { seconds: 4 });
  // A recording in progress (Matroska, as recorders write it): the rest is
  // appended while the window has the file open.
  const whole = join(dir, "entero.mkv");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
    "-pix_fmt", "yuv420p", whole]);
  const growing = join(dir, "creciendo.mkv");
  const bytes = execFileSync("cat", [whole], { maxBuffer: 64 << 20 });
  writeFileSync(growing, bytes.subarray(0, Math.floor(bytes.length / 2)));

  const win = await openWindow({ dir, dialogs: [cut, growing] });
  try {
    await openThroughPicker(win.page, "recorte.mp4");
    await until(win.page, () => window.__loaded.some((s) => s.endsWith("recorte.mp4")), null, { what: "the clip", timeout: 30000 });
    truncateSync(cut, 1000);
    await win.page.evaluate(() => {
      const v = document.getElementById("preview");
      v.currentTime = 3.5;
      return v.play().catch(() => null);
    });
    // Either an error with its sentence, or the player simply holds: the
    // page must keep answering, and never show the bare error code.
    await sleep(3000);
    const after = await win.page.evaluate(() => document.getElementById("frameEmpty").textContent);
    assert.doesNotMatch(after, /origen fue rechazado|código/);

    await openThroughPicker(win.page, "creciendo.mkv");
    await until(win.page, () => window.__loaded.some((s) => s.endsWith("creciendo.mkv")), null, { what: "the growing file", timeout: 30000 });
    appendFileSync(growing, bytes.subarray(Math.floor(bytes.length / 2)));
    assert.equal(statSync(growing).size, bytes.length);
    const alive = await win.page.evaluate(() => document.getElementById("preview").readyState);
    assert.ok(alive >= 1);
  } finally {
    await win.close();
  }
});

test("a one-hour recording opens, and a seek near its end shows the frame there", opts, async () => {
  const dir = tempDir();
  const long = join(dir, "directo-una-hora.mp4");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=5:duration=3600", "-f", "lavfi", "-i",
    "sine=frequency=300:sample_rate=8000:duration=3600", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "16k", "-shortest", long]);
  // The long-video question, if the page asks it, is answered yes.
  const win = await openWindow({ dir, dialogs: [long, true] });
  try {
    await openThroughPicker(win.page, "directo-una-hora.mp4");
    await until(win.page, () => window.__loaded.some((s) => s.endsWith("directo-una-hora.mp4")), null, { what: "the hour-long file", timeout: 90000 });
    const track = await win.page.evaluate(() => {
      const r = document.getElementById("trimTrack").getBoundingClientRect();
      return { width: r.width, height: r.height };
    });
    await win.page.clickAt("#trimTrack", track.width * 0.95, track.height / 2);
    await until(win.page, () => {
      const v = document.getElementById("preview");
      return v.currentTime > 3300 && !v.seeking && v.readyState >= 2;
    }, null, { what: "the seek near the end", timeout: 60000 });
    const shown = await screenAgainstFile(win, long, 5);
    assert.ok(shown.time > 3300, `seeked to ${shown.time}`);
    assert.ok(shown.diff < THRESHOLD, `at ${shown.time}s: ${shown.diff.toFixed(2)}`);
  } finally {
    await win.close();
  }
});

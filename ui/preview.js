// The result canvas: the montage at the instant it is given, drawn with the
// export's own geometry (the source region scaled until it covers its
// place, the excess cropped equally on both sides).

import { bridge } from "./bridge.js";
import { el, OUTPUT, state } from "./state.js";

let ctx = null;
const images = new Map();
const fontCache = new Map();
const fontLoads = new Map();

// Device pixels the canvas covers on screen, or null while unknown.
let onScreen = null;

// The instant of the redraws the canvas makes on its own (a font or a picture
// that arrived, the worker given up): the montage clock's, handed in by the page.
let currentTime = () => 0;

export function useCanvas(canvas, now = () => 0) {
  currentTime = now;
  // Every frame starts with an opaque fill, so the page never needs the
  // canvas blended over what lies behind it.
  ctx = canvas ? canvas.getContext("2d", { alpha: false }) : null;
  onScreen = null;
  if (canvas && typeof ResizeObserver === "function") observeSize(canvas);
  if (canvas && el.preview) followSeeks(el.preview);
}

// A paused picture is drawn once, when the clock moves; after a seek the
// video has no frame yet (readyState drops below HAVE_CURRENT_DATA) and the
// video layers come out black. Nothing else redraws while paused, so the
// canvas is drawn again once the frame at the new position is there.
const followed = new WeakSet();

function followSeeks(video) {
  if (followed.has(video)) return;
  followed.add(video);
  const shown = () => !state.clock.playing && state.stage === "result";
  const redraw = () => {
    if (shown()) drawComposition(currentTime());
  };
  video.addEventListener("seeked", () => {
    redraw();
    // Where frames are announced, the one presented for the new position
    // may come after "seeked".
    if (typeof video.requestVideoFrameCallback === "function") video.requestVideoFrameCallback(redraw);
    if (shown()) watchLanding(video, redraw);
  });
  video.addEventListener("loadeddata", redraw);
}

// WebKitGTK announces no frames, and at "seeked" a drawing of its player can
// still get the picture from before the seek: on a loaded machine, after a
// pause, the frames playback had run on to, while the source stage's player
// shows the landed frame a moment later. For a while after each landing the
// player's picture is watched, small, on animation frames, and the paused
// canvas drawn again whenever it changes.
const WATCH_MS = 3000;
const PROBE_WIDTH = 32;
const PROBE_HEIGHT = 18;
let probe = null;
let watching = 0;

// The player's picture reduced to a few hundred values, or null when it
// cannot be read back.
function pictureOf(video) {
  try {
    if (!probe) {
      probe = document.createElement("canvas");
      probe.width = PROBE_WIDTH;
      probe.height = PROBE_HEIGHT;
    }
    const c = probe.getContext("2d", { willReadFrequently: true });
    c.drawImage(video, 0, 0, PROBE_WIDTH, PROBE_HEIGHT);
    return c.getImageData(0, 0, PROBE_WIDTH, PROBE_HEIGHT).data.join(",");
  } catch {
    return null;
  }
}

function watchLanding(video, redraw) {
  if (typeof globalThis.requestAnimationFrame !== "function") return;
  const mine = ++watching;
  const end = globalThis.performance.now() + WATCH_MS;
  let last = pictureOf(video);
  const look = () => {
    // Playing, another seek, or another stage: whatever draws next draws anew.
    if (mine !== watching || state.clock.playing || state.stage !== "result" || video.seeking) return;
    if (globalThis.performance.now() > end) return;
    const now = pictureOf(video);
    if (now !== last) {
      last = now;
      redraw();
    }
    // A picture that cannot be read back cannot be watched.
    if (now !== null) globalThis.requestAnimationFrame(look);
  };
  globalThis.requestAnimationFrame(look);
}

function observeSize(canvas) {
  const ro = new ResizeObserver(([e]) => {
    const d = e.devicePixelContentBoxSize?.[0];
    const dpr = globalThis.devicePixelRatio || 1;
    const width = d ? d.inlineSize : e.contentRect.width * dpr;
    const height = d ? d.blockSize : e.contentRect.height * dpr;
    onScreen = width > 0 && height > 0 ? { width, height } : null;
  });
  try {
    ro.observe(canvas, { box: "device-pixel-content-box" });
  } catch {
    ro.observe(canvas);
  }
}

export function canvasContext() {
  return ctx;
}

export function isRect(rect) {
  if (!rect) return false;
  const { x, y, width, height } = rect;
  return [x, y, width, height].every((v) => typeof v === "number" && Number.isFinite(v)) && width >= 1 && height >= 1;
}

// Where a source of this shape lands in its slot: the slot itself with
// 'cover'; the largest centred rectangle of the source's shape with 'contain'.
export function placement(source, dest, fit) {
  if (fit !== "contain" || !source.width || !source.height) return dest;
  let width;
  let height;
  if (source.width * dest.height > dest.width * source.height) {
    width = dest.width;
    height = Math.min(dest.height, Math.max(1, Math.floor((dest.width * source.height) / source.width)));
  } else {
    height = dest.height;
    width = Math.min(dest.width, Math.max(1, Math.floor((dest.height * source.width) / source.height)));
  }
  return {
    x: dest.x + Math.floor((dest.width - width) / 2),
    y: dest.y + Math.floor((dest.height - height) / 2),
    width,
    height,
  };
}

// The centred part of the source region with the place's shape.
export function coverSource(source, dest) {
  const scale = Math.max(dest.width / source.width, dest.height / source.height);
  const width = Math.min(source.width, dest.width / scale);
  const height = Math.min(source.height, dest.height / scale);
  return {
    x: source.x + (source.width - width) / 2,
    y: source.y + (source.height - height) / 2,
    width,
    height,
  };
}

function hexColor(rgb) {
  const n = Number.isInteger(rgb) ? rgb : 0xffffff;
  return `#${(n & 0xffffff).toString(16).padStart(6, "0")}`;
}

function redrawIfResult() {
  if (state.stage === "result") drawComposition(currentTime());
}

export function fontFamilyFor(path) {
  if (!path) return "sans-serif";
  if (fontCache.has(path)) return fontCache.get(path);
  const family = `clipfont${fontCache.size}`;
  fontCache.set(path, "sans-serif");
  let settled = Promise.resolve("sans-serif");
  if (bridge.available && typeof FontFace === "function" && globalThis.document?.fonts) {
    // The export draws the file's own face; a face declared for every weight
    // is drawn as it is, never thickened to the titles' 700.
    const face = new FontFace(family, `url("${bridge.fileUrl(path)}")`, { weight: "1 1000" });
    settled = face.load().then(
      (loaded) => {
        document.fonts.add(loaded);
        fontCache.set(path, family);
        redrawIfResult();
        return family;
      },
      () => "sans-serif",
    );
  }
  fontLoads.set(path, settled);
  return "sans-serif";
}

// The family a title in this font is drawn in once its file has loaded, or
// has failed to.
export function fontSettled(path) {
  fontFamilyFor(path);
  return fontLoads.get(path) ?? Promise.resolve("sans-serif");
}

export function imageFor(imagePath) {
  let img = images.get(imagePath);
  if (!img) {
    img = new Image();
    img.crossOrigin = "anonymous";
    img.addEventListener("load", redrawIfResult, { once: true });
    img.src = bridge.available ? bridge.fileUrl(imagePath) : imagePath;
    images.set(imagePath, img);
  }
  return img.complete && img.naturalWidth > 0 ? img : null;
}

export function drawTextItem(item, dest) {
  const text = String(item.kind.content ?? "").trim();
  if (!text) return;
  const size = item.kind.font_size || 96;
  ctx.save();
  ctx.font = `700 ${size}px ${fontFamilyFor(item.kind.font_path)}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  ctx.lineWidth = Math.max(4, size / 12);
  ctx.strokeStyle = "#000";
  ctx.fillStyle = hexColor(item.kind.color_rgb);
  const cx = dest.x + dest.width / 2;
  const cy = dest.y + dest.height / 2;
  ctx.strokeText(text, cx, cy, dest.width);
  ctx.fillText(text, cx, cy, dest.width);
  ctx.restore();
}

// The export places a picture by the shape of the item's source rectangle,
// or by the box's own shape when it has none, and then scales what it draws
// to cover that place: a picture without source rectangle fills its box
// whatever the fit. `shape` is that shape, `region` the part of the source drawn.
function drawRegion(drawable, region, shape, dest, fit) {
  if (!isRect(region) || !isRect(dest)) return;
  const place = placement(isRect(shape) ? shape : dest, dest, fit);
  const src = coverSource(region, place);
  ctx.drawImage(drawable, src.x, src.y, src.width, src.height, place.x, place.y, place.width, place.height);
}

export function drawImageItem(item, dest) {
  const img = imageFor(item.kind.source_id);
  if (!img) return;
  drawRegion(img, { x: 0, y: 0, width: img.naturalWidth, height: img.naturalHeight }, item.source_rect, dest, item.fit);
}

const HAVE_CURRENT_DATA = 2;

// The items drawn at an instant, bottom first.
function itemsAt(now) {
  const list = [];
  for (const track of state.project?.tracks ?? []) {
    if (track.visible === false) continue;
    for (const item of track.items) {
      if (!(item.start_ms <= now && now < item.start_ms + item.duration_ms)) continue;
      if (isRect(item.dest)) list.push(item);
    }
  }
  return list;
}

// The region of the video frame a video item shows and the place it fills.
function videoRegion(item) {
  if (!isRect(item.source_rect)) return null;
  const place = placement(item.source_rect, item.dest, item.fit);
  return { src: coverSource(item.source_rect, place), place };
}

// The player's picture that every video layer of one drawing is cut from,
// or null while it has none. Each drawImage of the player takes the frame it
// has at that moment, and WebKitGTK's, around a pause or a seek, can hand one
// layer a frame another never gets (one layer a second ahead of its
// neighbour, or black): with more than one layer the frame is copied once,
// whole and unscaled, and the layers are cut from the copy.
let still = null;

function oneFrame(video, items) {
  if (!video || video.readyState < HAVE_CURRENT_DATA) return null;
  const width = video.videoWidth;
  const height = video.videoHeight;
  if (items.filter((i) => i.kind?.type === "video").length < 2 || !width || !height) return video;
  try {
    still ??= document.createElement("canvas");
    if (still.width !== width || still.height !== height) {
      still.width = width;
      still.height = height;
    }
    const c = still.getContext("2d", { alpha: false });
    c.drawImage(video, 0, 0, width, height);
    return still;
  } catch {
    return video;
  }
}

// `layers`, when given, holds the video layers already scaled elsewhere for
// this frame, one per video item in drawing order.
// `k` is the canvas's pixels per output pixel.
function compose(items, layers = null, k = 1) {
  const width = Math.round(OUTPUT.width * k);
  const height = Math.round(OUTPUT.height * k);
  if (ctx.canvas.width !== width || ctx.canvas.height !== height) {
    ctx.canvas.width = width;
    ctx.canvas.height = height;
  }
  ctx.setTransform(k, 0, 0, k, 0, 0);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, OUTPUT.width, OUTPUT.height);
  if (!state.project) return;
  const video = layers ? null : oneFrame(el.preview, items);
  let n = 0;
  for (const item of items) {
    try {
      const type = item.kind?.type;
      if (type === "text") drawTextItem(item, item.dest);
      else if (type === "image") drawImageItem(item, item.dest);
      else if (type === "video") {
        if (layers) {
          const layer = layers[n++];
          if (layer) {
            ctx.save();
            ctx.setTransform(1, 0, 0, 1, 0, 0);
            ctx.drawImage(layer.bitmap, layer.x, layer.y);
            ctx.restore();
          }
          continue;
        }
        if (!video) continue;
        const r = videoRegion(item);
        if (r) ctx.drawImage(video, r.src.x, r.src.y, r.src.width, r.src.height, r.place.x, r.place.y, r.place.width, r.place.height);
      }
    } catch {
      // One unavailable frame never stops the loop.
    }
  }
}

// What the canvas shows, so that playback never draws the same picture twice:
// the video frame on screen and the items drawn over it.
let key = null;
let frameCount = 0;
const watched = new WeakSet();

function countFrames(video) {
  if (watched.has(video)) return;
  watched.add(video);
  const presented = () => {
    frameCount += 1;
    video.requestVideoFrameCallback(presented);
  };
  video.requestVideoFrameCallback(presented);
}

function keyOf(items, k = 1) {
  const video = el.preview;
  let frameTag = "";
  if (video && items.some((i) => i.kind?.type === "video")) {
    // WebKitGTK offers requestVideoFrameCallback but never calls it back:
    // until a callback has come, the media time tells a new picture.
    if (typeof video.requestVideoFrameCallback === "function") countFrames(video);
    frameTag = frameCount > 0 ? `${frameCount}` : `${video.currentTime}`;
    frameTag += `:${video.readyState >= HAVE_CURRENT_DATA}`;
  }
  return `${OUTPUT.width}x${OUTPUT.height}x${k}|${frameTag}|${JSON.stringify(items)}`;
}

// Anything that reads the canvas (a saved thumbnail, a comparison with the
// export) gets it at the output's full size from here.
export function drawComposition(tMs) {
  if (!ctx) return;
  cancelLayers();
  const items = state.project ? itemsAt(tMs) : [];
  key = keyOf(items);
  compose(items);
}

// Off-thread scaling of the video layers while playing (see preview-worker.js).
// The worker is started on first use; a browser without it, or one that fails
// there, keeps drawing on this thread.
let worker = null;
let inFlight = null;
let pending = false;
let nextId = 1;
let arrivalWaiters = [];

function notifyArrival() {
  const waiters = arrivalWaiters;
  arrivalWaiters = [];
  for (const waiter of waiters) waiter();
}

function waitForArrival() {
  return new Promise((r) => arrivalWaiters.push(r));
}

function getWorker() {
  if (worker !== null) return worker;
  worker = false;
  if (typeof Worker !== "function" || typeof VideoFrame !== "function" || typeof OffscreenCanvas !== "function") {
    return worker;
  }
  try {
    const w = new Worker(new URL("./preview-worker.js", import.meta.url), { type: "module" });
    w.onmessage = ({ data }) => onLayersReady(data);
    w.onerror = () => abandonWorker();
    worker = w;
  } catch {
    worker = false;
  }
  return worker;
}

function abandonWorker(redraw = true) {
  if (worker) worker.terminate();
  worker = false;
  inFlight = null;
  if (redraw && state.stage === "result") drawComposition(currentTime());
  notifyArrival();
}

function closeLayers(layers) {
  for (const c of layers ?? []) c?.bitmap?.close();
}

// Whatever the worker is scaling now is out of date: a direct drawing took over.
function cancelLayers() {
  if (inFlight) inFlight.valid = false;
  pending = false;
}

function onLayersReady(data) {
  const job = inFlight;
  if (!job || job.id !== data.id) {
    closeLayers(data.layers);
    return;
  }
  inFlight = null;
  if (data.error) {
    abandonWorker();
    return;
  }
  if (job.valid && ctx && state.stage === "result") {
    compose(job.items, data.layers, job.k);
    key = job.key;
  }
  closeLayers(data.layers);
  notifyArrival();
  if (pending) {
    pending = false;
    if (state.clock.playing && state.stage === "result") drawPlaying(currentTime());
  }
}

// A frame the worker can place: one whose own picture is the one the player
// shows. WebKitGTK hands the frames of a clip with rotation metadata over
// unrotated and without a rotation of their own (a 1920×1080 frame of a
// picture the player shows 1080×1920), and the layers' rectangles are in the
// player's picture: such frames are drawn here, from the player itself.
function showsAsPlayed(frame, video) {
  return (
    frame.displayWidth === video.videoWidth &&
    frame.displayHeight === video.videoHeight &&
    !(frame.rotation > 0) &&
    !frame.flip
  );
}

// While playing the canvas holds only the pixels it is shown with: scaling the
// source straight to that size looks the same on screen as scaling it to the
// full output and letting the page shrink it, at a fraction of the cost.
function screenScale() {
  if (!onScreen) return 1;
  const width = Math.min(OUTPUT.width, Math.round(onScreen.width));
  if (width < 1 || onScreen.height < 1) return 1;
  return width / OUTPUT.width;
}

// The composition on each animation frame while playing: drawn only when the
// video frame or the items changed, with the video layers scaled by the worker.
// Resolves when the worker's picture in flight, if any, is on the canvas.
export function drawPlaying(tMs) {
  if (!ctx) return Promise.resolve();
  const items = state.project ? itemsAt(tMs) : [];
  const k = screenScale();
  const newKey = keyOf(items, k);
  if (newKey === key) return Promise.resolve();
  const video = el.preview;
  const videos = items.filter((i) => i.kind?.type === "video");
  // At a run's border and at the loop's jump back the player seeks and has no
  // frame for a while (seconds on a loaded machine): the picture stays on the
  // canvas until the new frame is there, rather than a black canvas.
  if (videos.length && video && video.readyState < HAVE_CURRENT_DATA && key !== null) return Promise.resolve();
  const w = videos.length && video && video.readyState >= HAVE_CURRENT_DATA ? getWorker() : false;
  if (!w) {
    cancelLayers();
    key = newKey;
    compose(items, null, k);
    return Promise.resolve();
  }
  if (inFlight) {
    // One frame at a time: the newest frame is asked for when this one lands.
    pending = true;
    return waitForArrival();
  }
  let frame;
  try {
    frame = new VideoFrame(video);
  } catch {
    frame = null;
  }
  if (!frame || !showsAsPlayed(frame, video)) {
    frame?.close();
    key = newKey;
    compose(items, null, k);
    return Promise.resolve();
  }
  const layers = videos.map(videoRegion);
  inFlight = { id: nextId++, items, k, key: newKey, valid: true };
  try {
    w.postMessage({ id: inFlight.id, frame, k, layers }, [frame]);
  } catch {
    // A browser that cannot hand a video frame to a worker draws here.
    frame.close();
    abandonWorker(false);
    key = newKey;
    compose(items, null, k);
    return Promise.resolve();
  }
  return waitForArrival();
}

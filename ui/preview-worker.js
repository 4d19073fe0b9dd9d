// Scales the video layers of the result canvas away from the page's script
// thread. Turning a 1080p frame into pixels and resampling it costs several
// times a 60 Hz frame budget on a machine that rasterises in software; done
// here, the page keeps its animation frames while the picture catches up.
//
// Message in:  {id, frame: VideoFrame, k, layers: [{src, place} | null]} in canvas units.
// Message out: {id, layers: [{bitmap, x, y} | null]} in device pixels, or
//              {id, error} when this browser cannot draw a video frame here.
// Each layer comes back as a transparent bitmap of exactly the device pixels
// its place touches, drawn under the same transform as the page's own
// drawing, so laying it down 1:1 at (x, y) gives the same picture.
//
// Engines differ in what they honour when they draw a VideoFrame: WebKitGTK
// draws the whole frame into the destination whatever source rectangle
// drawImage is given, and a frame cut down with `visibleRect` is drawn whole
// as well. So the region is never asked for by a source rectangle: the frame
// is drawn scaled and shifted so that the region lands on its place, and the
// place is the clip (the one form every engine draws alike). A frame is cut
// down first only where a drawing shows that the cut holds.

// The cut keeps a margin around the region and starts on a coarse grid, so
// that the resampler's neighbours and the chroma planes around the region's
// edges are the same pixels the whole frame would give.
const MARGIN = 16;
const GRID = 16;

// A frame cut down to the pixels a region needs; the whole frame when the
// engine draws cut frames whole, when its geometry is not plain (non-square
// pixels, rotation) or when the cut is refused. `dx`, `dy`: where the image's
// first pixel lies in the frame.
function crop(frame, src, cuts) {
  const whole = { image: frame, dx: 0, dy: 0, owned: false };
  const vr = frame.visibleRect;
  const planar =
    vr &&
    frame.displayWidth === vr.width &&
    frame.displayHeight === vr.height &&
    !(frame.rotation > 0) &&
    !frame.flip;
  if (!cuts || !planar) return whole;
  const x0 = Math.max(0, Math.floor((src.x - MARGIN) / GRID) * GRID);
  const y0 = Math.max(0, Math.floor((src.y - MARGIN) / GRID) * GRID);
  const x1 = Math.min(vr.width, Math.ceil(src.x + src.width + MARGIN));
  const y1 = Math.min(vr.height, Math.ceil(src.y + src.height + MARGIN));
  if (x0 === 0 && y0 === 0 && x1 === vr.width && y1 === vr.height) return whole;
  // Sizes stay even so that subsampled chroma is never cut in half.
  const width = Math.min(vr.width - x0, (x1 - x0 + 1) & ~1);
  const height = Math.min(vr.height - y0, (y1 - y0 + 1) & ~1);
  try {
    const image = new VideoFrame(frame, {
      visibleRect: { x: vr.x + x0, y: vr.y + y0, width, height },
      displayWidth: width,
      displayHeight: height,
    });
    return { image, dx: x0, dy: y0, owned: true };
  } catch {
    return whole;
  }
}

function layer(frame, k, region, cuts) {
  if (!region) return null;
  const { src, place } = region;
  const x = Math.floor(place.x * k);
  const y = Math.floor(place.y * k);
  const width = Math.ceil((place.x + place.width) * k) - x;
  const height = Math.ceil((place.y + place.height) * k) - y;
  if (width < 1 || height < 1) return null;
  const canvasContext = new OffscreenCanvas(width, height);
  const ctx = canvasContext.getContext("2d");
  ctx.setTransform(k, 0, 0, k, -x, -y);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.beginPath();
  ctx.rect(place.x, place.y, place.width, place.height);
  ctx.clip();
  const { image, dx, dy, owned } = crop(frame, src, cuts);
  try {
    const sx = place.width / src.width;
    const sy = place.height / src.height;
    ctx.drawImage(
      image,
      place.x - (src.x - dx) * sx,
      place.y - (src.y - dy) * sy,
      image.displayWidth * sx,
      image.displayHeight * sy,
    );
  } finally {
    if (owned) image.close();
  }
  return { bitmap: canvasContext.transferToImageBitmap(), x, y };
}

// A small frame, red on its left half and blue on its right, drawn through
// the same code as the video's: whether cut frames are drawn as cut, and
// whether the drawing lands each region where it belongs here.
const PROBE = { width: 128, height: 64 };
const PROBE_REGION = { src: { x: 72, y: 8, width: 48, height: 48 }, place: { x: 0, y: 0, width: 24, height: 24 } };

function probeFrame() {
  const canvas = new OffscreenCanvas(PROBE.width, PROBE.height);
  const ctx = canvas.getContext("2d");
  ctx.fillStyle = "#f00";
  ctx.fillRect(0, 0, PROBE.width / 2, PROBE.height);
  ctx.fillStyle = "#00f";
  ctx.fillRect(PROBE.width / 2, 0, PROBE.width / 2, PROBE.height);
  return new VideoFrame(canvas, { timestamp: 0 });
}

// True when every pixel of the drawn bitmap is blue.
function allBlue(bitmap) {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  for (let i = 0; i < data.length; i += 4) {
    if (data[i] > 64 || data[i + 2] < 192) return false;
  }
  return true;
}

function drawsRight(frame, cuts) {
  const done = layer(frame, 1, PROBE_REGION, cuts);
  try {
    return done !== null && allBlue(done.bitmap);
  } finally {
    done?.bitmap.close();
  }
}

// {cuts} once this engine is known to draw the regions right, or null when
// it cannot (the page then draws on its own thread).
let engine;

function checkEngine() {
  if (engine !== undefined) return engine;
  engine = null;
  const frame = probeFrame();
  try {
    if (drawsRight(frame, true)) engine = { cuts: true };
    else if (drawsRight(frame, false)) engine = { cuts: false };
  } finally {
    frame.close();
  }
  return engine;
}

self.onmessage = ({ data }) => {
  const { id, frame, k, layers } = data;
  try {
    const found = checkEngine();
    if (!found) {
      self.postMessage({ id, error: "this browser does not draw a region of a video frame off the page" });
      return;
    }
    const done = layers.map((c) => layer(frame, k, c, found.cuts));
    const bitmaps = done.filter(Boolean).map((c) => c.bitmap);
    self.postMessage({ id, layers: done }, bitmaps);
  } catch (error) {
    self.postMessage({ id, error: String(error?.message ?? error) });
  } finally {
    frame.close();
  }
};

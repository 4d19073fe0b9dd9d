// Scales the video layers of the result canvas away from the page's script
// thread. Turning a 1080p frame into pixels and resampling it costs several
// times a 60 Hz frame budget on a machine that rasterises in software; done
// here, the page keeps its animation frames while the picture catches up.
//
// Message in:  {id, frame: VideoFrame, k, layers: [{src, place} | null]} in canvas units.
// Message out: {id, layers: [{bitmap, x, y} | null]} in device pixels, or
//              {id, error} when this browser cannot draw a video frame here.
// Each layer comes back as a transparent bitmap of exactly the device pixels
// its place touches, drawn with the same call and transform as the page's own
// drawing, so laying it down 1:1 at (x, y) gives the same pixels.

// The crop keeps a margin around the region and starts on a coarse grid, so
// that the resampler's neighbours and the chroma planes around the region's
// edges are the same pixels the whole frame would give.
const MARGIN = 16;
const GRID = 16;

// A frame cut down to the pixels a region needs; the whole frame when its
// geometry is not plain (non-square pixels, rotation) or the cut is refused.
function crop(frame, src) {
  const vr = frame.visibleRect;
  const planar =
    vr &&
    frame.displayWidth === vr.width &&
    frame.displayHeight === vr.height &&
    !(frame.rotation > 0) &&
    !frame.flip;
  if (!planar) return { image: frame, dx: 0, dy: 0, owned: false };
  const x0 = Math.max(0, Math.floor((src.x - MARGIN) / GRID) * GRID);
  const y0 = Math.max(0, Math.floor((src.y - MARGIN) / GRID) * GRID);
  const x1 = Math.min(vr.width, Math.ceil(src.x + src.width + MARGIN));
  const y1 = Math.min(vr.height, Math.ceil(src.y + src.height + MARGIN));
  if (x0 === 0 && y0 === 0 && x1 === vr.width && y1 === vr.height) return { image: frame, dx: 0, dy: 0, owned: false };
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
    return { image: frame, dx: 0, dy: 0, owned: false };
  }
}

function layer(frame, k, region) {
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
  const { image, dx, dy, owned } = crop(frame, src);
  try {
    ctx.drawImage(image, src.x - dx, src.y - dy, src.width, src.height, place.x, place.y, place.width, place.height);
  } finally {
    if (owned) image.close();
  }
  return { bitmap: canvasContext.transferToImageBitmap(), x, y };
}

self.onmessage = ({ data }) => {
  const { id, frame, k, layers } = data;
  try {
    const done = layers.map((c) => layer(frame, k, c));
    const bitmaps = done.filter(Boolean).map((c) => c.bitmap);
    self.postMessage({ id, layers: done }, bitmaps);
  } catch (error) {
    self.postMessage({ id, error: String(error?.message ?? error) });
  } finally {
    frame.close();
  }
};

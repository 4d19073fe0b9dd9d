// Scales the video layers of the result canvas away from the page's script
// thread. Turning a 1080p frame into pixels and resampling it costs several
// times a 60 Hz frame budget on a machine that rasterises in software; done
// here, the page keeps its animation frames while the picture catches up.
//
// Message in:  {id, frame: VideoFrame, k, capas: [{src, lugar} | null]} in canvas units.
// Message out: {id, capas: [{bitmap, x, y} | null]} in device pixels, or
//              {id, error} when this browser cannot draw a video frame here.
// Each layer comes back as a transparent bitmap of exactly the device pixels
// its place touches, drawn with the same call and transform as the page's own
// drawing, so laying it down 1:1 at (x, y) gives the same pixels.

// The crop keeps a margin around the region and starts on a coarse grid, so
// that the resampler's neighbours and the chroma planes around the region's
// edges are the same pixels the whole frame would give.
const MARGEN = 16;
const REJILLA = 16;

// A frame cut down to the pixels a region needs; the whole frame when its
// geometry is not plain (non-square pixels, rotation) or the cut is refused.
function recorte(frame, src) {
  const vr = frame.visibleRect;
  const plano =
    vr &&
    frame.displayWidth === vr.width &&
    frame.displayHeight === vr.height &&
    !(frame.rotation > 0) &&
    !frame.flip;
  if (!plano) return { imagen: frame, dx: 0, dy: 0, propio: false };
  const x0 = Math.max(0, Math.floor((src.x - MARGEN) / REJILLA) * REJILLA);
  const y0 = Math.max(0, Math.floor((src.y - MARGEN) / REJILLA) * REJILLA);
  const x1 = Math.min(vr.width, Math.ceil(src.x + src.width + MARGEN));
  const y1 = Math.min(vr.height, Math.ceil(src.y + src.height + MARGEN));
  if (x0 === 0 && y0 === 0 && x1 === vr.width && y1 === vr.height) return { imagen: frame, dx: 0, dy: 0, propio: false };
  // Sizes stay even so that subsampled chroma is never cut in half.
  const width = Math.min(vr.width - x0, (x1 - x0 + 1) & ~1);
  const height = Math.min(vr.height - y0, (y1 - y0 + 1) & ~1);
  try {
    const imagen = new VideoFrame(frame, {
      visibleRect: { x: vr.x + x0, y: vr.y + y0, width, height },
      displayWidth: width,
      displayHeight: height,
    });
    return { imagen, dx: x0, dy: y0, propio: true };
  } catch {
    return { imagen: frame, dx: 0, dy: 0, propio: false };
  }
}

function capa(frame, k, region) {
  if (!region) return null;
  const { src, lugar } = region;
  const x = Math.floor(lugar.x * k);
  const y = Math.floor(lugar.y * k);
  const width = Math.ceil((lugar.x + lugar.width) * k) - x;
  const height = Math.ceil((lugar.y + lugar.height) * k) - y;
  if (width < 1 || height < 1) return null;
  const lienzo = new OffscreenCanvas(width, height);
  const ctx = lienzo.getContext("2d");
  ctx.setTransform(k, 0, 0, k, -x, -y);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  const { imagen, dx, dy, propio } = recorte(frame, src);
  try {
    ctx.drawImage(imagen, src.x - dx, src.y - dy, src.width, src.height, lugar.x, lugar.y, lugar.width, lugar.height);
  } finally {
    if (propio) imagen.close();
  }
  return { bitmap: lienzo.transferToImageBitmap(), x, y };
}

self.onmessage = ({ data }) => {
  const { id, frame, k, capas } = data;
  try {
    const hechas = capas.map((c) => capa(frame, k, c));
    const bitmaps = hechas.filter(Boolean).map((c) => c.bitmap);
    self.postMessage({ id, capas: hechas }, bitmaps);
  } catch (error) {
    self.postMessage({ id, error: String(error?.message ?? error) });
  } finally {
    frame.close();
  }
};

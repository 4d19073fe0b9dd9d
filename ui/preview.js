// The result canvas: the montage at the clock's instant, drawn with the
// export's own geometry (the source region scaled until it covers its
// place, the excess cropped equally on both sides).

import { bridge } from "./bridge.js";
import { relojMs } from "./clock.js";
import { el, OUTPUT, state } from "./state.js";

let ctx = null;
const imagenes = new Map();
const fontCache = new Map();

export function usarLienzo(canvas) {
  // Every frame starts with an opaque fill, so the page never needs the
  // canvas blended over what lies behind it.
  ctx = canvas ? canvas.getContext("2d", { alpha: false }) : null;
}

export function lienzo() {
  return ctx;
}

export function esRectangulo(rect) {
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

function redibujarSiResultado() {
  if (state.stage === "result") drawComposition();
}

export function fontFamilyFor(path) {
  if (!path) return "sans-serif";
  if (fontCache.has(path)) return fontCache.get(path);
  const familia = `clipfont${fontCache.size}`;
  fontCache.set(path, "sans-serif");
  if (bridge.available && typeof FontFace === "function" && globalThis.document?.fonts) {
    const face = new FontFace(familia, `url("${bridge.fileUrl(path)}")`);
    face.load().then(
      (cargada) => {
        document.fonts.add(cargada);
        fontCache.set(path, familia);
        redibujarSiResultado();
      },
      () => {},
    );
  }
  return "sans-serif";
}

export function imagenDe(ruta) {
  let img = imagenes.get(ruta);
  if (!img) {
    img = new Image();
    img.crossOrigin = "anonymous";
    img.addEventListener("load", redibujarSiResultado, { once: true });
    img.src = bridge.available ? bridge.fileUrl(ruta) : ruta;
    imagenes.set(ruta, img);
  }
  return img.complete && img.naturalWidth > 0 ? img : null;
}

export function drawTextItem(item, dest) {
  const texto = String(item.kind.content ?? "").trim();
  if (!texto) return;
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
  ctx.strokeText(texto, cx, cy, dest.width);
  ctx.fillText(texto, cx, cy, dest.width);
  ctx.restore();
}

// The export places a picture by the shape of the item's source rectangle,
// or by the box's own shape when it has none, and then scales what it draws
// to cover that place: a picture without source rectangle fills its box
// whatever the fit. `forma` is that shape, `region` the part of the source drawn.
function pintarRegion(fuente, region, forma, dest, fit) {
  if (!esRectangulo(region) || !esRectangulo(dest)) return;
  const lugar = placement(esRectangulo(forma) ? forma : dest, dest, fit);
  const src = coverSource(region, lugar);
  ctx.drawImage(fuente, src.x, src.y, src.width, src.height, lugar.x, lugar.y, lugar.width, lugar.height);
}

export function drawImageItem(item, dest) {
  const img = imagenDe(item.kind.source_id);
  if (!img) return;
  pintarRegion(img, { x: 0, y: 0, width: img.naturalWidth, height: img.naturalHeight }, item.source_rect, dest, item.fit);
}

const HAVE_CURRENT_DATA = 2;

export function drawComposition() {
  if (!ctx) return;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, OUTPUT.width, OUTPUT.height);
  if (!state.project) return;
  const now = relojMs();
  const video = el.preview;
  for (const track of state.project.tracks) {
    if (track.visible === false) continue;
    for (const item of track.items) {
      if (!(item.start_ms <= now && now < item.start_ms + item.duration_ms)) continue;
      if (!esRectangulo(item.dest)) continue;
      try {
        const tipo = item.kind?.type;
        if (tipo === "text") drawTextItem(item, item.dest);
        else if (tipo === "image") drawImageItem(item, item.dest);
        else if (tipo === "video") {
          if (!video || video.readyState < HAVE_CURRENT_DATA) continue;
          if (!esRectangulo(item.source_rect)) continue;
          pintarRegion(video, item.source_rect, item.source_rect, item.dest, item.fit);
        }
      } catch {
        // One unavailable frame never stops the loop.
      }
    }
  }
}

// The result canvas: the montage at the clock's instant, drawn with the
// export's own geometry (the source region scaled until it covers its
// place, the excess cropped equally on both sides).

import { bridge } from "./bridge.js";
import { relojMs } from "./clock.js";
import { el, OUTPUT, state } from "./state.js";

let ctx = null;
const imagenes = new Map();
const fontCache = new Map();

// Device pixels the canvas covers on screen, or null while unknown.
let enPantalla = null;

export function usarLienzo(canvas) {
  // Every frame starts with an opaque fill, so the page never needs the
  // canvas blended over what lies behind it.
  ctx = canvas ? canvas.getContext("2d", { alpha: false }) : null;
  enPantalla = null;
  if (canvas && typeof ResizeObserver === "function") observarTamano(canvas);
}

function observarTamano(canvas) {
  const ro = new ResizeObserver(([e]) => {
    const d = e.devicePixelContentBoxSize?.[0];
    const dpr = globalThis.devicePixelRatio || 1;
    const width = d ? d.inlineSize : e.contentRect.width * dpr;
    const height = d ? d.blockSize : e.contentRect.height * dpr;
    enPantalla = width > 0 && height > 0 ? { width, height } : null;
  });
  try {
    ro.observe(canvas, { box: "device-pixel-content-box" });
  } catch {
    ro.observe(canvas);
  }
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

// The items drawn at an instant, bottom first.
function itemsEn(now) {
  const lista = [];
  for (const track of state.project?.tracks ?? []) {
    if (track.visible === false) continue;
    for (const item of track.items) {
      if (!(item.start_ms <= now && now < item.start_ms + item.duration_ms)) continue;
      if (esRectangulo(item.dest)) lista.push(item);
    }
  }
  return lista;
}

// The region of the video frame a video item shows and the place it fills.
function regionDeVideo(item) {
  if (!esRectangulo(item.source_rect)) return null;
  const lugar = placement(item.source_rect, item.dest, item.fit);
  return { src: coverSource(item.source_rect, lugar), lugar };
}

// `capas`, when given, holds the video layers already scaled elsewhere for
// this frame, one per video item in drawing order.
// `k` is the canvas's pixels per output pixel.
function componer(items, capas = null, k = 1) {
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
  const video = el.preview;
  let n = 0;
  for (const item of items) {
    try {
      const tipo = item.kind?.type;
      if (tipo === "text") drawTextItem(item, item.dest);
      else if (tipo === "image") drawImageItem(item, item.dest);
      else if (tipo === "video") {
        if (capas) {
          const capa = capas[n++];
          if (capa) {
            ctx.save();
            ctx.setTransform(1, 0, 0, 1, 0, 0);
            ctx.drawImage(capa.bitmap, capa.x, capa.y);
            ctx.restore();
          }
          continue;
        }
        if (!video || video.readyState < HAVE_CURRENT_DATA) continue;
        const r = regionDeVideo(item);
        if (r) ctx.drawImage(video, r.src.x, r.src.y, r.src.width, r.src.height, r.lugar.x, r.lugar.y, r.lugar.width, r.lugar.height);
      }
    } catch {
      // One unavailable frame never stops the loop.
    }
  }
}

// What the canvas shows, so that playback never draws the same picture twice:
// the video frame on screen and the items drawn over it.
let clave = null;
let fotograma = 0;
const vigilados = new WeakSet();

function contarFotogramas(video) {
  if (vigilados.has(video)) return;
  vigilados.add(video);
  const presentado = () => {
    fotograma += 1;
    video.requestVideoFrameCallback(presentado);
  };
  video.requestVideoFrameCallback(presentado);
}

function claveDe(items, k = 1) {
  const video = el.preview;
  let cuadro = "";
  if (video && items.some((i) => i.kind?.type === "video")) {
    if (typeof video.requestVideoFrameCallback === "function") {
      contarFotogramas(video);
      cuadro = `${fotograma}`;
    } else {
      cuadro = `${video.currentTime}`;
    }
    cuadro += `:${video.readyState >= HAVE_CURRENT_DATA}`;
  }
  return `${OUTPUT.width}x${OUTPUT.height}x${k}|${cuadro}|${JSON.stringify(items)}`;
}

// Anything that reads the canvas (a saved thumbnail, a comparison with the
// export) gets it at the output's full size from here.
export function drawComposition() {
  if (!ctx) return;
  cancelarCapas();
  const items = state.project ? itemsEn(relojMs()) : [];
  clave = claveDe(items);
  componer(items);
}

// Off-thread scaling of the video layers while playing (see preview-worker.js).
// The worker is started on first use; a browser without it, or one that fails
// there, keeps drawing on this thread.
let trabajador = null;
let enVuelo = null;
let pendiente = false;
let siguienteId = 1;
let alLlegar = [];

function avisarLlegada() {
  const avisos = alLlegar;
  alLlegar = [];
  for (const aviso of avisos) aviso();
}

function esperarLlegada() {
  return new Promise((r) => alLlegar.push(r));
}

function obtenerTrabajador() {
  if (trabajador !== null) return trabajador;
  trabajador = false;
  if (typeof Worker !== "function" || typeof VideoFrame !== "function" || typeof OffscreenCanvas !== "function") {
    return trabajador;
  }
  try {
    const w = new Worker(new URL("./preview-worker.js", import.meta.url), { type: "module" });
    w.onmessage = ({ data }) => capasListas(data);
    w.onerror = () => renunciarAlTrabajador();
    trabajador = w;
  } catch {
    trabajador = false;
  }
  return trabajador;
}

function renunciarAlTrabajador(redibujar = true) {
  if (trabajador) trabajador.terminate();
  trabajador = false;
  enVuelo = null;
  if (redibujar && state.stage === "result") drawComposition();
  avisarLlegada();
}

function cerrarCapas(capas) {
  for (const c of capas ?? []) c?.bitmap?.close();
}

// Whatever the worker is scaling now is out of date: a direct drawing took over.
function cancelarCapas() {
  if (enVuelo) enVuelo.vigente = false;
  pendiente = false;
}

function capasListas(data) {
  const pedido = enVuelo;
  if (!pedido || pedido.id !== data.id) {
    cerrarCapas(data.capas);
    return;
  }
  enVuelo = null;
  if (data.error) {
    renunciarAlTrabajador();
    return;
  }
  if (pedido.vigente && ctx && state.stage === "result") {
    componer(pedido.items, data.capas, pedido.k);
    clave = pedido.clave;
  }
  cerrarCapas(data.capas);
  avisarLlegada();
  if (pendiente) {
    pendiente = false;
    if (state.clock.playing && state.stage === "result") drawPlaying();
  }
}

// While playing the canvas holds only the pixels it is shown with: scaling the
// source straight to that size looks the same on screen as scaling it to the
// full output and letting the page shrink it, at a fraction of the cost.
function escalaEnPantalla() {
  if (!enPantalla) return 1;
  const width = Math.min(OUTPUT.width, Math.round(enPantalla.width));
  if (width < 1 || enPantalla.height < 1) return 1;
  return width / OUTPUT.width;
}

// The composition on each animation frame while playing: drawn only when the
// video frame or the items changed, with the video layers scaled by the worker.
// Resolves when the worker's picture in flight, if any, is on the canvas.
export function drawPlaying() {
  if (!ctx) return Promise.resolve();
  const items = state.project ? itemsEn(relojMs()) : [];
  const k = escalaEnPantalla();
  const nueva = claveDe(items, k);
  if (nueva === clave) return Promise.resolve();
  const video = el.preview;
  const videos = items.filter((i) => i.kind?.type === "video");
  const w = videos.length && video && video.readyState >= HAVE_CURRENT_DATA ? obtenerTrabajador() : false;
  if (!w) {
    cancelarCapas();
    clave = nueva;
    componer(items, null, k);
    return Promise.resolve();
  }
  if (enVuelo) {
    // One frame at a time: the newest frame is asked for when this one lands.
    pendiente = true;
    return esperarLlegada();
  }
  let frame;
  try {
    frame = new VideoFrame(video);
  } catch {
    clave = nueva;
    componer(items, null, k);
    return Promise.resolve();
  }
  const capas = videos.map(regionDeVideo);
  enVuelo = { id: siguienteId++, items, k, clave: nueva, vigente: true };
  try {
    w.postMessage({ id: enVuelo.id, frame, k, capas }, [frame]);
  } catch {
    // A browser that cannot hand a video frame to a worker draws here.
    frame.close();
    renunciarAlTrabajador(false);
    clave = nueva;
    componer(items, null, k);
    return Promise.resolve();
  }
  return esperarLlegada();
}

// Putting something new on the montage: each button builds one whole item,
// finds a track with room and sends a single insert, so the editing model
// has the last word on overlaps and limits.

import { bridge } from "./bridge.js";
import { conductorEn, refreshAll, relojMs, velocidadDe } from "./clock.js";
import { clamp } from "./format.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";
import { applyOps, findFreeTrack, renderTimeline } from "./timeline.js";

export const ZOOM_ACERCAR_MIN = 1.2;
export const ZOOM_ACERCAR_MAX = 4;
const LADO_ACERCADO_MIN = 64;
const DURACION_ROTULO = 2500;
const DURACION_IMAGEN = 3000;

const nuevoId = (prefijo) => `${prefijo}${Date.now().toString(36)}`;
const status = (t) => panels.timelineStatus(t);
const coma = (n) => n.toFixed(1).replace(".", ",");

function video(id, desde, extra) {
  return { id, kind: { type: "video", source_id: "principal", source_in_ms: desde }, ...extra };
}

async function insertar(track, item) {
  return applyOps({ op: "insert", track, item });
}

function seleccionar(id) {
  state.selectedId = id;
  state.alsoSelected = [];
  renderTimeline();
  refreshAll();
}

export async function addVideoItem() {
  if (!state.project || !state.durationMs) return;
  const at = relojMs();
  if (state.durationMs - at < 500) {
    status("No queda sitio: mueve el cursor hacia atrás.");
    return;
  }
  const duracion = Math.max(1000, Math.min(4000, state.durationMs - at));
  const track = await findFreeTrack(at, duracion);
  if (track === null) return;
  await insertar(
    track,
    video(nuevoId("video_"), at, {
      start_ms: at,
      duration_ms: duracion,
      dest: { x: 140, y: 660, width: 800, height: 600 },
      source_rect: { x: 0, y: 0, width: state.sourceWidth, height: state.sourceHeight },
      fit: "contain",
    }),
  );
}

export async function addTextItem() {
  if (!state.project) return;
  const at = relojMs();
  const track = await findFreeTrack(at, DURACION_ROTULO);
  if (track === null) return;
  const id = nuevoId("texto_");
  const ok = await insertar(track, {
    id,
    kind: { type: "text", content: "", font_path: state.fonts[0]?.path ?? null, font_size: 96, color_rgb: 0xffffff },
    start_ms: at,
    duration_ms: DURACION_ROTULO,
    dest: { x: 60, y: 240, width: OUTPUT.width - 120, height: 320 },
    source_rect: null,
  });
  if (!ok) return;
  seleccionar(id);
  panels.titleEditor();
  el.titleEditor?.scrollIntoView?.({ block: "nearest" });
  el.titleText?.focus();
  status("Rótulo añadido. Escribe el texto en el panel «En pantalla ahora».");
}

export async function addImageItem() {
  if (!bridge.available || !state.project) return;
  let path = null;
  try {
    path = await bridge.invoke("pick_image");
  } catch {
    return;
  }
  if (!path) return;
  const at = relojMs();
  const track = await findFreeTrack(at, DURACION_IMAGEN);
  if (track === null) return;
  state.imageSources = [...state.imageSources, path];
  await insertar(track, {
    id: nuevoId("img_"),
    kind: { type: "image", source_id: path },
    start_ms: at,
    duration_ms: DURACION_IMAGEN,
    dest: { x: 140, y: 1200, width: 800, height: 500 },
    source_rect: null,
  });
}

export function renderZoomAmount() {
  el.zoomAmountOut.textContent = `${coma(Number(el.zoomAmount.value))}×`;
}

export async function insertarAcercamiento() {
  if (!state.project || !state.durationMs) return;
  let base = null;
  for (const t of state.project.tracks) for (const i of t.items) if (i.id === state.selectedId) base = i;
  if (base?.kind?.type !== "video") base = conductorEn(relojMs());
  if (!base) {
    status("Ponte sobre un tramo de vídeo para acercarlo.");
    return;
  }
  const track = await findFreeTrack(base.start_ms, base.duration_ms);
  if (track === null) return;
  const region = base.source_rect ?? { x: 0, y: 0, width: state.sourceWidth, height: state.sourceHeight };
  const factor = clamp(Number(el.zoomAmount.value) || 2, ZOOM_ACERCAR_MIN, ZOOM_ACERCAR_MAX);
  const width = clamp(Math.round(region.width / factor), LADO_ACERCADO_MIN, region.width);
  const height = clamp(Math.round(region.height / factor), LADO_ACERCADO_MIN, region.height);
  const id = nuevoId("zoom_");
  const ok = await insertar(
    track,
    video(id, base.kind.source_in_ms, {
      start_ms: base.start_ms,
      duration_ms: base.duration_ms,
      speed: velocidadDe(base),
      dest: { x: 0, y: 0, width: OUTPUT.width, height: OUTPUT.height },
      source_rect: {
        x: region.x + Math.round((region.width - width) / 2),
        y: region.y + Math.round((region.height - height) / 2),
        width,
        height,
      },
      fit: "cover",
    }),
  );
  if (!ok) return;
  seleccionar(id);
  status(`Acercamiento de ${coma(factor)}× añadido. Arrastra su recuadro sobre el vídeo para elegir a qué se acerca.`);
}

export async function addCaptureRegion() {
  if (!state.project || !state.durationMs) return;
  const track = state.project.tracks.findIndex((t) => t.items.length === 0);
  if (track < 0) {
    status("No hay pistas libres. Añade una pista para meter otra sección de captura.");
    return;
  }
  const sw = state.sourceWidth;
  const sh = state.sourceHeight;
  await insertar(
    track,
    video(nuevoId("captura_"), 0, {
      start_ms: 0,
      duration_ms: state.durationMs,
      dest: { x: 140, y: 660, width: 800, height: 600 },
      source_rect: { x: Math.round(0.25 * sw), y: Math.round(0.25 * sh), width: Math.round(0.5 * sw), height: Math.round(0.5 * sh) },
    }),
  );
}

function notaWebcam(texto, error = false) {
  el.webcamNote.textContent = texto;
  el.webcamNote.classList.toggle("error", error);
}

export async function proposeWebcam() {
  if (!bridge.available || !state.sourcePath || !state.project) return;
  const track = state.project.tracks.findIndex((t) => t.items.length === 0);
  if (track < 0) {
    notaWebcam("No hay pistas libres para la webcam.", true);
    return;
  }
  el.webcamBtn.disabled = true;
  notaWebcam("Mirando el vídeo…");
  try {
    const propuestas = await bridge.invoke("propose_webcam", {
      sourcePath: state.sourcePath,
      sourceWidth: state.sourceWidth,
      sourceHeight: state.sourceHeight,
    });
    if (!propuestas?.length) {
      notaWebcam("No se encontró ninguna cara quieta. Coloca el recuadro a mano.");
      return;
    }
    state.webcams = propuestas.map((p) => p.rect);
    const ok = await insertar(
      track,
      video(nuevoId("webcam_"), 0, {
        start_ms: 0,
        duration_ms: state.durationMs,
        dest: { x: 0, y: 120, width: 1080, height: 608 },
        source_rect: propuestas[0].rect,
      }),
    );
    if (ok) {
      const p = Math.round(propuestas[0].coverage * 100);
      const k = propuestas.length - 1;
      notaWebcam(
        k > 0
          ? `Webcam añadida (presente el ${p}% del clip). Hay ${k} cara(s) más.`
          : `Webcam añadida (presente el ${p}% del clip). Ajústala arrastrando.`,
      );
    }
  } catch (err) {
    notaWebcam(String(err?.message ?? err), true);
  } finally {
    el.webcamBtn.disabled = !state.project;
  }
}

export function wireAddItems() {
  el.addVideoBtn.addEventListener("click", addVideoItem);
  el.addTitleBtn.addEventListener("click", addTextItem);
  el.addImageBtn.addEventListener("click", addImageItem);
  el.zoomInsertBtn.addEventListener("click", insertarAcercamiento);
  el.zoomAmount.addEventListener("input", renderZoomAmount);
  el.captureBtn.addEventListener("click", addCaptureRegion);
  el.webcamBtn.addEventListener("click", proposeWebcam);
  el.webcamBtn.disabled = !bridge.available;
  renderZoomAmount();
}

// Putting something new on the montage: each button builds one whole item,
// finds a track with room and sends a single insert, so the editing model
// has the last word on overlaps and limits.

import { bridge } from "./bridge.js";
import { clockMs, driverAt, speedOf } from "./clock.js";
import { clamp } from "./format.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";
import { applyEdit } from "./model.js";
import { findFreeTrack } from "./timeline.js";

export const ZOOM_FACTOR_MIN = 1.2;
export const ZOOM_FACTOR_MAX = 4;
const MIN_ZOOMED_SIDE = 64;
const TITLE_DURATION = 2500;
const IMAGE_DURATION = 3000;

const newId = (prefix) => `${prefix}${Date.now().toString(36)}`;
const status = (t) => panels.timelineStatus(t);
const withComma = (n) => n.toFixed(1).replace(".", ",");

function video(id, inMs, extra) {
  return { id, kind: { type: "video", source_id: "principal", source_in_ms: inMs }, ...extra };
}

// `select`: the new item becomes the selection within the same undo step.
async function insert(track, item, { select = false } = {}) {
  return applyEdit([{ op: "insert", track, item }], select ? { select: item.id } : {});
}

export async function addVideoItem() {
  if (!state.project || !state.durationMs) return;
  const at = clockMs();
  if (state.durationMs - at < 500) {
    status("No queda sitio: mueve el cursor hacia atrás.");
    return;
  }
  const duration = Math.max(1000, Math.min(4000, state.durationMs - at));
  const track = await findFreeTrack(at, duration);
  if (track === null) return;
  await insert(
    track,
    video(newId("video_"), at, {
      start_ms: at,
      duration_ms: duration,
      dest: { x: 140, y: 660, width: 800, height: 600 },
      source_rect: { x: 0, y: 0, width: state.sourceWidth, height: state.sourceHeight },
      fit: "contain",
    }),
  );
}

export async function addTextItem() {
  if (!state.project) return;
  const at = clockMs();
  const track = await findFreeTrack(at, TITLE_DURATION);
  if (track === null) return;
  const ok = await insert(
    track,
    {
      id: newId("texto_"),
      kind: { type: "text", content: "", font_path: state.fonts[0]?.path ?? null, font_size: 96, color_rgb: 0xffffff },
      start_ms: at,
      duration_ms: TITLE_DURATION,
      dest: { x: 60, y: 240, width: OUTPUT.width - 120, height: 320 },
      source_rect: null,
    },
    { select: true },
  );
  if (!ok) return;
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
  const at = clockMs();
  const track = await findFreeTrack(at, IMAGE_DURATION);
  if (track === null) return;
  state.imageSources = [...state.imageSources, path];
  await insert(track, {
    id: newId("img_"),
    kind: { type: "image", source_id: path },
    start_ms: at,
    duration_ms: IMAGE_DURATION,
    dest: { x: 140, y: 1200, width: 800, height: 500 },
    source_rect: null,
  });
}

export function renderZoomAmount() {
  el.zoomAmountOut.textContent = `${withComma(Number(el.zoomAmount.value))}×`;
}

export async function insertZoom() {
  if (!state.project || !state.durationMs) return;
  let base = null;
  for (const t of state.project.tracks) for (const i of t.items) if (i.id === state.selectedId) base = i;
  if (base?.kind?.type !== "video") base = driverAt(clockMs());
  if (!base) {
    status("Ponte sobre un tramo de vídeo para acercarlo.");
    return;
  }
  const track = await findFreeTrack(base.start_ms, base.duration_ms);
  if (track === null) return;
  const region = base.source_rect ?? { x: 0, y: 0, width: state.sourceWidth, height: state.sourceHeight };
  const factor = clamp(Number(el.zoomAmount.value) || 2, ZOOM_FACTOR_MIN, ZOOM_FACTOR_MAX);
  const width = clamp(Math.round(region.width / factor), MIN_ZOOMED_SIDE, region.width);
  const height = clamp(Math.round(region.height / factor), MIN_ZOOMED_SIDE, region.height);
  const ok = await insert(
    track,
    video(newId("zoom_"), base.kind.source_in_ms, {
      start_ms: base.start_ms,
      duration_ms: base.duration_ms,
      speed: speedOf(base),
      dest: { x: 0, y: 0, width: OUTPUT.width, height: OUTPUT.height },
      source_rect: {
        x: region.x + Math.round((region.width - width) / 2),
        y: region.y + Math.round((region.height - height) / 2),
        width,
        height,
      },
      fit: "cover",
    }),
    { select: true },
  );
  if (!ok) return;
  status(`Acercamiento de ${withComma(factor)}× añadido. Arrastra su recuadro sobre el vídeo para elegir a qué se acerca.`);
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
  await insert(
    track,
    video(newId("captura_"), 0, {
      start_ms: 0,
      duration_ms: state.durationMs,
      dest: { x: 140, y: 660, width: 800, height: 600 },
      source_rect: { x: Math.round(0.25 * sw), y: Math.round(0.25 * sh), width: Math.round(0.5 * sw), height: Math.round(0.5 * sh) },
    }),
  );
}

function webcamNote(text, error = false) {
  el.webcamNote.textContent = text;
  el.webcamNote.classList.toggle("error", error);
}

// A detection under way keeps the button off through the redraws its own
// insert and the user's edits make.
let findingWebcam = false;

function renderWebcamButton() {
  el.webcamBtn.disabled = !state.project || !bridge.available || findingWebcam;
}

export async function proposeWebcam() {
  if (!bridge.available || !state.sourcePath || !state.project) return;
  const track = state.project.tracks.findIndex((t) => t.items.length === 0);
  if (track < 0) {
    webcamNote("No hay pistas libres para la webcam.", true);
    return;
  }
  findingWebcam = true;
  renderWebcamButton();
  webcamNote("Mirando el vídeo…");
  try {
    const proposals = await bridge.invoke("propose_webcam", {
      sourcePath: state.sourcePath,
      sourceWidth: state.sourceWidth,
      sourceHeight: state.sourceHeight,
    });
    if (!proposals?.length) {
      webcamNote("No se encontró ninguna cara quieta. Coloca el recuadro a mano.");
      return;
    }
    state.webcams = proposals.map((p) => p.rect);
    const ok = await insert(
      track,
      video(newId("webcam_"), 0, {
        start_ms: 0,
        duration_ms: state.durationMs,
        dest: { x: 0, y: 120, width: 1080, height: 608 },
        source_rect: proposals[0].rect,
      }),
    );
    if (ok) {
      const p = Math.round(proposals[0].coverage * 100);
      const k = proposals.length - 1;
      webcamNote(
        k > 0
          ? `Webcam añadida (presente el ${p}% del clip). Hay ${k} cara(s) más.`
          : `Webcam añadida (presente el ${p}% del clip). Ajústala arrastrando.`,
      );
    }
  } catch (err) {
    webcamNote(String(err?.message ?? err), true);
  } finally {
    findingWebcam = false;
    renderWebcamButton();
  }
}

export function wireAddItems() {
  el.addVideoBtn.addEventListener("click", addVideoItem);
  el.addTitleBtn.addEventListener("click", addTextItem);
  el.addImageBtn.addEventListener("click", addImageItem);
  el.zoomInsertBtn.addEventListener("click", insertZoom);
  el.zoomAmount.addEventListener("input", renderZoomAmount);
  el.captureBtn.addEventListener("click", addCaptureRegion);
  el.webcamBtn.addEventListener("click", proposeWebcam);
  panels.webcamButton = renderWebcamButton;
  renderZoomAmount();
}

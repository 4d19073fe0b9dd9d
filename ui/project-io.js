// Saving the edit as a project document and opening one again. The opened
// document waits for its video's metadata (only then is the duration known
// and the default montage built) and is applied on top at that moment.

import { bridge } from "./bridge.js";
import { nombreDeArchivo } from "./format.js";
import { loadFromPath, loadThumbnailTargets } from "./open-video.js";
import { fitStage } from "./layout.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";

export const PREGUNTA_OTRO_PROYECTO = "Tienes un montaje sin guardar. ¿Abrir otro proyecto y descartar esos cambios?";
export const PREGUNTA_OTRO_VIDEO = "Tienes un montaje sin guardar. ¿Cargar otro vídeo y descartar esos cambios?";
export const PREGUNTA_CERRAR = "Tienes un montaje sin guardar. ¿Cerrar la aplicación y descartar esos cambios?";

// Asks before unsaved work would be thrown away; true when it may go.
export async function descartarCambios(pregunta) {
  if (!state.dirty) return true;
  return Boolean(await globalThis.window.confirm(pregunta));
}

export function renderProjectState() {
  const label = el.projectState;
  if (label) {
    const nombre = state.projectPath ? nombreDeArchivo(state.projectPath) : "";
    label.classList.remove("error");
    label.classList.toggle("dirty", state.dirty);
    if (!nombre) label.textContent = state.project ? "Proyecto sin guardar" : "";
    else label.textContent = state.dirty ? `${nombre} · sin guardar` : nombre;
  }
  if (el.saveProjectBtn) el.saveProjectBtn.disabled = !state.project || !bridge.available;
}

function mostrarError(texto) {
  if (!el.projectState) return;
  el.projectState.textContent = String(texto);
  el.projectState.classList.add("error");
}

const aSegmento = (s) => ({ start_ms: s.startMs, end_ms: s.endMs });
const deSegmento = (s) => ({ startMs: s.start_ms, endMs: s.end_ms });

export function projectFilePayload() {
  return {
    version: 1,
    source_path: state.sourcePath,
    image_sources: state.imageSources,
    project: state.project,
    segments: state.segments.map(aSegmento),
    mute_ranges: state.muteRanges.map(aSegmento),
    audio_tracks: state.audioTracks.map((t) => ({
      index: t.index,
      label: t.label,
      muted: t.muted === true,
      gain_db: Number.isFinite(Number(t.gain_db)) && t.gain_db !== null ? Number(t.gain_db) : 0,
    })),
    normalize: Boolean(el.optNormalize?.checked),
    fps: state.fps,
    silences: state.silences,
    transcription_words: state.transcriptionWords.map((w) => ({
      start_ms: w.start_ms,
      end_ms: w.end_ms,
      text: w.text,
      removed: w.removed === true,
    })),
    captions_enabled: Boolean(el.optCaptions?.checked),
    caption_style: state.captionStyle,
    caption_grouping: state.captionGrouping,
    blurred_background: Boolean(el.optBlurBg?.checked),
    output_size: el.outputSize?.value ?? "",
    music: state.music ?? null,
    conversation: state.assistant.conversacion.map((t) => ({ quien: t.quien, texto: t.texto, estado: t.estado ?? null })),
    vod_metadata: state.sourceVod,
  };
}

export async function saveProject({ askWhere = false } = {}) {
  if (!bridge.available || !state.project || !state.sourcePath) return;
  let path;
  try {
    path = await bridge.invoke("save_project", {
      project: projectFilePayload(),
      path: askWhere ? null : state.projectPath,
    });
  } catch (err) {
    mostrarError(err);
    return;
  }
  if (path === null || path === undefined) return;
  state.projectPath = path;
  state.dirty = false;
  renderProjectState();
}

export function openProject() {
  return openProjectFrom(null);
}

// `preguntado`: the caller already asked about unsaved work.
export async function openProjectFrom(path, { preguntado = false } = {}) {
  if (!bridge.available) return;
  if (!preguntado && !(await descartarCambios(PREGUNTA_OTRO_PROYECTO))) return;
  let abierto;
  try {
    abierto = await bridge.invoke("open_project", { path });
  } catch (err) {
    mostrarError(err);
    return;
  }
  if (!abierto) return;
  el.projectState?.classList.remove("error");
  const { file, missing = [] } = abierto;
  if (missing.includes(file.source_path)) {
    mostrarError("Falta el vídeo original del proyecto");
    return;
  }
  // The path and the saved flag move to the opened document only when its
  // video has loaded: a declined or failed load leaves the current edit, and
  // the document it belongs to, as they were.
  const cargado = await loadFromPath(file.source_path, null, {
    proyecto: { file, path: abierto.path },
    preguntado: true,
  });
  if (cargado && missing.length) {
    panels.timelineStatus(`Faltan ${missing.length} imagen(es) del montaje; el resto se abrió igualmente.`);
  }
}

function aplicarTamanoDeSalida(id) {
  const talla = state.outputSizes.find((s) => s.id === id);
  if (!id || !talla) return;
  if (el.outputSize) el.outputSize.value = id;
  OUTPUT.width = talla.canvas_width;
  OUTPUT.height = talla.canvas_height;
  OUTPUT.orientation = talla.orientation;
  if (el.resultCanvas) {
    el.resultCanvas.width = OUTPUT.width;
    el.resultCanvas.height = OUTPUT.height;
  }
  globalThis.document?.documentElement.style.setProperty("--canvas-aspect", String(OUTPUT.width / OUTPUT.height));
  panels.outputSizeChanged();
  loadThumbnailTargets();
  fitStage();
}

export function applySavedProject(file) {
  aplicarTamanoDeSalida(file.output_size);
  state.segments = (file.segments ?? []).map(deSegmento);
  state.muteRanges = (file.mute_ranges ?? []).map(deSegmento);
  state.project = file.project;
  state.imageSources = file.image_sources ?? [];
  state.fps = file.fps || 30;
  state.transcriptionWords = (file.transcription_words ?? []).map((w) => ({ ...w }));
  state.silences = file.silences ?? [];
  const vod = file.vod_metadata ?? null;
  state.sourceVod = vod;
  state.clipSource = vod ? { title: vod.title, game: vod.game_name, slug: "", vod_id: vod.video_id, url: vod.url } : null;
  if (file.caption_grouping) {
    state.captionGrouping = file.caption_grouping;
    panels.rhythmControls();
  }
  if (file.audio_tracks?.length) state.audioTracks = file.audio_tracks.map((t) => ({ ...t }));
  if (el.optNormalize) el.optNormalize.checked = file.normalize === true;
  if (el.optCaptions) el.optCaptions.checked = file.captions_enabled === true;
  if (file.caption_style) {
    state.captionStyle = file.caption_style;
    panels.styleControls();
  }
  if (el.optBlurBg) el.optBlurBg.checked = file.blurred_background === true;
  state.music = file.music ?? null;
  panels.musicPanel();
  state.assistant.conversacion = (file.conversation ?? []).map((t) => ({
    quien: t.quien,
    texto: t.texto,
    estado: t.estado ?? null,
  }));
  panels.conversation();
  panels.rebuildCues();
  panels.transcript();
  panels.captionControls();
}

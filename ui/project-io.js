// Saving the edit as a project document, and the document's side of opening
// one (see open-project.js): the opened document waits for its video's
// metadata (only then is the duration known and the default montage built)
// and is applied on top at that moment.

import { bridge } from "./bridge.js";
import { fileName } from "./format.js";
import { history } from "./history.js";
import { fitStage } from "./layout.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";
import { loadThumbnailTargets } from "./thumbnail.js";

export const OTHER_VIDEO_QUESTION = "Tienes un montaje sin guardar. ¿Cargar otro vídeo y descartar esos cambios?";
export const CLOSE_QUESTION = "Tienes un montaje sin guardar. ¿Cerrar la aplicación y descartar esos cambios?";

// Asks before unsaved work would be thrown away; true when it may go.
export async function confirmDiscard(question) {
  if (!state.dirty) return true;
  return Boolean(await globalThis.window.confirm(question));
}

export function renderProjectState() {
  const label = el.projectState;
  if (label) {
    const name = state.projectPath ? fileName(state.projectPath) : "";
    label.classList.remove("error");
    label.classList.toggle("dirty", state.dirty);
    if (!name) label.textContent = state.project ? "Proyecto sin guardar" : "";
    else label.textContent = state.dirty ? `${name} · sin guardar` : name;
  }
  if (el.saveProjectBtn) el.saveProjectBtn.disabled = !state.project || !bridge.available;
}

// Opening and saving speak in two lines, this one and the one over the
// preview: the newer message takes the place of the older, which would
// otherwise stand beside it as if it were still news.
export function showProjectError(text) {
  if (!el.projectState) return;
  el.projectState.textContent = String(text);
  el.projectState.classList.add("error");
  panels.restFrameMessage();
}

const toSegmentDto = (s) => ({ start_ms: s.startMs, end_ms: s.endMs });
const fromSegmentDto = (s) => ({ startMs: s.start_ms, endMs: s.end_ms });

export function projectFilePayload() {
  return {
    version: 1,
    source_path: state.sourcePath,
    image_sources: state.imageSources,
    project: state.project,
    segments: state.segments.map(toSegmentDto),
    mute_ranges: state.muteRanges.map(toSegmentDto),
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
    conversation: state.assistant.conversation.map((t) => ({ quien: t.quien, texto: t.texto, estado: t.estado ?? null })),
    vod_metadata: state.sourceVod,
  };
}

export async function saveProject({ askWhere = false } = {}) {
  if (!bridge.available || !state.project || !state.sourcePath) return;
  let path;
  const saving = history.current;
  try {
    path = await bridge.invoke("save_project", {
      project: projectFilePayload(),
      path: askWhere ? null : state.projectPath,
    });
  } catch (err) {
    showProjectError(err);
    return;
  }
  if (path === null || path === undefined) return;
  state.projectPath = path;
  // An edit made while the file was written is still unsaved.
  state.dirty = history.current !== saving;
  renderProjectState();
}

function applyOutputSizeId(id) {
  const size = state.outputSizes.find((s) => s.id === id);
  if (!id || !size) return;
  if (el.outputSize) el.outputSize.value = id;
  OUTPUT.width = size.canvas_width;
  OUTPUT.height = size.canvas_height;
  OUTPUT.orientation = size.orientation;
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
  applyOutputSizeId(file.output_size);
  state.segments = (file.segments ?? []).map(fromSegmentDto);
  state.muteRanges = (file.mute_ranges ?? []).map(fromSegmentDto);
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
  state.assistant.conversation = (file.conversation ?? []).map((t) => ({
    quien: t.quien,
    texto: t.texto,
    estado: t.estado ?? null,
  }));
  panels.conversation();
  panels.rebuildCues();
  panels.transcript();
  panels.captionControls();
}

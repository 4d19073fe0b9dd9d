// The one funnel through which material enters the editor: probe, warn
// about long material, check the MP4 wrapper and offer its repair, then the
// player. Every early end says why and leaves the current edit untouched.

import { bridge } from "./bridge.js";
import { TRANSCRIPTION_READY } from "./captions-panel.js";
import { advanceClock, rebuildRuns, renderAll, renderTransportState, seekTo, stopLoop } from "./clock.js";
import { fileName, formatBytes, formatDuration, formatTime } from "./format.js";
import { resetHistory } from "./history.js";
import { fitStage } from "./layout.js";
import { panels } from "./panels.js";
import { applySavedProject, confirmDiscard, OTHER_VIDEO_QUESTION, renderProjectState } from "./project-io.js";
import { el, OUTPUT, state } from "./state.js";

export const SUPPORTED_VIDEO = /\.(mp4|mkv|mov|webm)$/i;
export const UNSUPPORTED_VIDEO_TEXT = "Ese archivo no es un vídeo admitido (MP4, MKV, MOV o WEBM).";

// Each load has a generation; a load started later makes the questions and
// probes still pending for an earlier one moot.
let generation = 0;
// The load handed to the player and waiting for its metadata:
// {path, vod, info, project, clipSource}.
let pendingLoad = null;

// The opened project waiting for its video's metadata, or null.
export function pendingProject() {
  return pendingLoad?.project?.file ?? null;
}

const NO_CLIP_TEXT = "Sin clip cargado";

// Whether the line holds news of one action (an open that did not happen),
// which the next edit makes stale, rather than a standing fact about the clip
// shown (its picture changing size), which stays until it is put away.
let frameNews = false;

// `standing`: a fact about the clip shown, which outlives the next edit.
export function setFrameMessage(text, isError = false, { standing = false } = {}) {
  if (!el.frameEmpty) return;
  el.frameEmpty.textContent = text;
  el.frameEmpty.classList.toggle("error", isError);
  // Over a video still shown, the line lies on the picture.
  el.frameLine?.classList.toggle("notice", Boolean(el.sourceWrap?.classList.contains("loaded")));
  frameNews = !standing;
  showOnResultStage(text, isError);
  // The newer message takes the place of a failed save's or opening's.
  if (el.projectState?.classList.contains("error")) renderProjectState();
}

// The line without a message: nothing over a video shown, the empty frame's
// words without one.
export function restFrameMessage() {
  if (!el.frameEmpty) return;
  el.frameEmpty.textContent = NO_CLIP_TEXT;
  el.frameEmpty.classList.remove("error");
  el.frameLine?.classList.remove("notice");
  showOnResultStage("", false);
}

// The message over the picture put away (its close control, Escape): true
// when there was one. Without a clip the line is the empty frame's own and
// stays.
export function closeFrameNotice() {
  if (!el.frameLine?.classList.contains("notice")) return false;
  // A control that is no longer shown must not keep Space as its own.
  if (document.activeElement === el.frameNoticeClose) el.frameNoticeClose.blur();
  restFrameMessage();
  return true;
}

// After an edit: the news of a failed open is stale.
export function retireFrameNews() {
  if (frameNews) closeFrameNotice();
}

// The result stage shows the same line: the user may be looking there. It
// goes last among the notes beside the frame, whose width is fixed: a line
// of its own in the stage's row would take width from the frame and push the
// frame and the notes across the window, and one above the notes would move
// their controls down.
function showOnResultStage(text, isError) {
  const notes = el.stageResult?.querySelector(".stage-notes");
  if (!notes) return;
  let line = notes.querySelector(".frame-message");
  if (!line) {
    line = document.createElement("p");
    line.className = "note frame-message";
    line.setAttribute("role", "status");
    notes.append(line);
  }
  line.textContent = text;
  line.classList.toggle("error", isError);
  line.hidden = !text;
}

const PROBE_FAILED = "ffprobe no pudo leer el archivo";

// A file the editor cannot open, in the user's words; the tool's own text
// after the sentence.
export function unopenableText(path, err) {
  const text = String(err?.message ?? err);
  const name = fileName(path);
  if (text.startsWith(PROBE_FAILED)) {
    return `No se puede abrir «${name}»: no es un vídeo que el editor sepa leer (puede estar vacío, dañado o ser otro tipo de archivo). Prueba con otro archivo. (${text})`;
  }
  return `No se puede abrir «${name}»: ${text}`;
}

function showVodProgress(percent, text) {
  if (!el.vodProgress) return;
  el.vodProgress.hidden = false;
  el.vodProgressFill.style.width = `${percent}%`;
  el.vodProgressText.textContent = text;
}

function ask(message) {
  return Promise.resolve(globalThis.window.confirm(message)).then(Boolean);
}

export async function pickFile() {
  if (!bridge.available) {
    el.fileInput?.click();
    return;
  }
  let path;
  try {
    path = await bridge.invoke("pick_clip");
  } catch (err) {
    setFrameMessage(String(err), true);
    return;
  }
  if (!path) return;
  await loadFromPath(path, null, { clipSource: null });
}

// Resolves true when the file was handed to the player.
// Options: `project` {file, path}, an opened document to apply once the
// video's metadata arrives; `asked`, unsaved work was already asked
// about; `clipSource`, the provenance to take (absent keeps the current one).
export async function loadFromPath(filePath, vodMetadata = null, options = {}) {
  if (!options.asked && !(await confirmDiscard(OTHER_VIDEO_QUESTION))) return false;
  const gen = ++generation;
  const isCurrent = () => gen === generation;
  const giveUp = (message, isError) => {
    if (isCurrent()) setFrameMessage(message, isError);
    return false;
  };

  let info;
  try {
    info = await bridge.invoke("probe_clip", { path: filePath });
  } catch (err) {
    return giveUp(unopenableText(filePath, err), true);
  }
  if (!isCurrent()) return false;
  el.frameEmpty?.classList.remove("error");

  if (bridge.available && info?.duration_ms) {
    let wait = null;
    try {
      wait = await bridge.invoke("espera_al_abrir_video", { duracionMs: info.duration_ms });
    } catch {
      wait = null;
    }
    if (!isCurrent()) return false;
    if (wait?.avisar) {
      const message = [
        `Este vídeo dura ${formatDuration(info.duration_ms)}.`,
        `El editor tiene que leerlo entero para dibujar la onda: unos ${formatDuration(wait.segundos * 1000)} en los que la ventana va a estar quieta, y luego irá a tirones al moverte por la línea de tiempo.`,
        "Si lo que quieres son clips, hay un camino mejor: «Buscar momentos por sonido» repasa el directo entero desde la pista de audio y luego «Traer del VOD» baja solo los tramos que valen.",
        "¿Lo abro igualmente?",
      ].join("\n\n");
      const accepted = await ask(message);
      if (!isCurrent()) return false;
      if (!accepted) {
        return giveUp(
          "No se ha abierto. Para sacar clips de un directo largo, usa «Buscar momentos por sonido» en el panel de directos.",
          false,
        );
      }
    }
  }

  if (bridge.available) {
    let mp4Check = null;
    try {
      mp4Check = await bridge.invoke("mp4_revisar", { path: filePath });
    } catch {
      mp4Check = null;
    }
    if (!isCurrent()) return false;
    if (mp4Check && mp4Check.reproducible === false) {
      const message =
        `${mp4Check.motivo}\n\n` +
        `Archivo: ${formatBytes(mp4Check.bytes)}\n` +
        `Espacio necesario mientras se hace: ${formatBytes(mp4Check.bytes_necesarios)}\n` +
        `Tiempo estimado: ${formatDuration(mp4Check.segundos * 1000)}\n\n` +
        "El original no se borra hasta que el arreglo está hecho y comprobado.\n\n" +
        "¿Lo arreglo ahora?";
      const accepted = await ask(message);
      if (!isCurrent()) return false;
      if (!accepted) {
        return giveUp("Este vídeo no se puede reproducir tal cual. Vuelve a cargarlo y acepta rehacer el envoltorio.", true);
      }
      showVodProgress(0, "Rehaciendo el envoltorio…");
      try {
        state.repairingMp4 = true;
        try {
          await bridge.invoke("mp4_rehacer", { path: filePath });
        } finally {
          state.repairingMp4 = false;
        }
        if (!isCurrent()) return false;
        showVodProgress(100, "Envoltorio rehecho. Cargando…");
        info = await bridge.invoke("probe_clip", { path: filePath });
      } catch (err) {
        if (isCurrent()) showVodProgress(0, String(err));
        return giveUp(String(err), true);
      }
      if (!isCurrent()) return false;
    }
  }

  pendingLoad = {
    path: filePath,
    vod: vodMetadata,
    info,
    project: options.project ?? null,
    clipSource: "clipSource" in options ? options.clipSource : undefined,
  };
  loadPreview(bridge.fileUrl(filePath), fileName(filePath), info);
  return true;
}

// Hands a file to the player. What belonged to the previous video is
// forgotten when the new one's metadata arrives, not before: a video the
// player cannot load must not take the current edit with it.
export function loadPreview(url, name, info = null) {
  const video = el.preview;
  state.clock.playing = false;
  stopLoop();
  video.pause();
  // Loading the same file again must still give a fresh metadata step.
  video.removeAttribute("src");
  video.load();
  video.crossOrigin = "anonymous";
  video.src = url;
  if (!pendingLoad) pendingLoad = { path: null, vod: null, info, project: null, clipSource: undefined };
  el.sourceWrap.classList.add("loaded");
  el.frameEmpty.classList.remove("error");
  el.frameLine?.classList.remove("notice");
  el.sourceMeta.hidden = false;
  el.metaName.textContent = name;
  if (info?.width) {
    el.metaSize.textContent = `${info.width}×${info.height} · ${info.fps || 30} fps`;
    el.metaDuration.textContent = formatTime(info.duration_ms);
  } else {
    el.metaSize.textContent = "calculando…";
    el.metaDuration.textContent = "";
  }
  for (const b of [el.exportBtn, el.playBtn, el.pauseBtn, el.loopBtn]) if (b) b.disabled = false;
  renderTransportState();
}

export function defaultProject(sourceWidth, sourceHeight, durationMs, output = OUTPUT) {
  const width = Math.min(sourceWidth, Math.round((sourceHeight * 9) / 16));
  const video = (id, dest, source_rect) => ({
    id,
    kind: { type: "video", source_id: "principal", source_in_ms: 0 },
    start_ms: 0,
    duration_ms: durationMs,
    dest,
    source_rect,
  });
  return {
    tracks: [
      {
        visible: true,
        items: [
          video(
            "gameplay",
            { x: 0, y: 0, width: output.width, height: output.height },
            { x: Math.round((sourceWidth - width) / 2), y: 0, width, height: sourceHeight },
          ),
        ],
      },
      {
        visible: true,
        items: [
          video(
            "camara",
            { x: Math.round((output.width - 460) / 2), y: output.height - 340 - 260, width: 460, height: 340 },
            {
              x: Math.round(0.72 * sourceWidth),
              y: Math.round(0.58 * sourceHeight),
              width: Math.round(0.28 * sourceWidth),
              height: Math.round(0.42 * sourceHeight),
            },
          ),
        ],
      },
    ],
  };
}

function applyProbe(info) {
  state.transcriptionWords = [];
  state.silences = [];
  state.webcams = [];
  state.cues = [];
  if (el.optCaptions) el.optCaptions.checked = false;
  if (el.transcriptionStatus) {
    // Without the recogniser nothing is ready: the engine's note says why.
    el.transcriptionStatus.textContent = state.engine?.whisper ? TRANSCRIPTION_READY : "";
    el.transcriptionStatus.classList.remove("error");
  }
  if (info?.width) {
    state.fps = info.fps || 30;
    state.audioTracks = (info.audio_tracks ?? []).map((t) => ({ index: t.index, label: t.label, muted: false, gain_db: 0 }));
  } else {
    state.fps = 30;
    state.audioTracks = [{ index: 0, label: "Pista 1", muted: false, gain_db: 0 }];
  }
  panels.transcript();
}

// A file whose picture changes size part of the way through: the layers'
// rectangles stand on the size the file opened with, so neither the preview
// nor the export can frame the rest as it was laid out.
function sizeChangedText(from, to) {
  return (
    `Este vídeo cambia de tamaño a mitad del archivo (de ${from} a ${to}). Las capas están colocadas sobre ` +
    `${from}, así que la vista previa no puede encuadrar bien esa parte y la exportación puede fallar. ` +
    "Conviértelo antes a un solo tamaño."
  );
}

export function onVideoResize() {
  const video = el.preview;
  // The size a load starts with is taken by its metadata step.
  if (pendingLoad || !state.project || !video.videoWidth || !video.videoHeight) return;
  if (video.videoWidth === state.sourceWidth && video.videoHeight === state.sourceHeight) return;
  const size = (w, h) => `${w}×${h}`;
  setFrameMessage(
    sizeChangedText(size(state.sourceWidth, state.sourceHeight), size(video.videoWidth, video.videoHeight)),
    true,
    { standing: true },
  );
}

export function onLoadedMetadata() {
  const video = el.preview;
  const loading = pendingLoad;
  pendingLoad = null;
  if (!loading) {
    // The current video put back after a failed load: the edit is unchanged.
    rebuildRuns();
    renderAll();
    return;
  }
  applyProbe(loading.info);
  showOnResultStage("", false);
  state.sourcePath = loading.path;
  state.sourceVod = loading.vod;
  if (loading.clipSource !== undefined) state.clipSource = loading.clipSource;
  state.sourceWidth = video.videoWidth;
  state.sourceHeight = video.videoHeight;
  fitStage();
  panels.outputNote();
  state.durationMs = Math.round(video.duration * 1000);
  state.segments = [{ startMs: 0, endMs: state.durationMs }];
  state.muteRanges = [];
  state.selection = null;
  if (!loading.project) {
    state.projectPath = null;
    state.dirty = false;
  }
  if (el.metaSize?.textContent === "calculando…") el.metaSize.textContent = `${state.sourceWidth}×${state.sourceHeight}`;
  el.metaDuration.textContent = formatTime(state.durationMs);
  state.project = defaultProject(state.sourceWidth, state.sourceHeight, state.durationMs);
  state.imageSources = [];
  state.selectedId = null;
  state.alsoSelected = [];
  state.assistant.conversation = [];
  panels.assistantReset();
  if (loading.project) {
    applySavedProject(loading.project.file);
    state.projectPath = loading.project.path;
    state.dirty = false;
  }
  resetHistory();
  renderProjectState();
  panels.timeline();
  panels.deriveLayers();
  panels.trimBar();
  panels.trimSelection();
  panels.muteList();
  panels.audioPanel();
  renderAll({ montageChanged: true });
  panels.waveform();
  panels.musicPanel();
  panels.captionControls();
  panels.sourceVodChanged();
  panels.exportLineReset();
  state.clock.playing = false;
  state.clock.tMs = 0;
  rebuildRuns();
  seekTo(0, false);
  renderAll();
  renderTransportState();
}

// The player's failure, in the words of its error code. The window plays
// through GStreamer, whose decoders come in separate packages, so there a
// format it cannot read gets the way out; the export never depends on them.
const LOAD_ERROR_REASONS = {
  1: "carga cancelada",
  2: "error de red al leer el archivo",
  3: "no se pudo decodificar el vídeo",
  4: "el origen fue rechazado o no es accesible",
};
const GSTREAMER_ADVICE =
  "El reproductor de la ventana (GStreamer) no tiene decodificador para este formato: " +
  "si no los tienes, instala los paquetes gstreamer1.0-libav y gstreamer1.0-plugins-bad y vuelve a abrirlo. " +
  "La exportación sí funciona, porque la hace FFmpeg.";

export function videoErrorText(code, host) {
  const reason = code === undefined || code === null ? "desconocido" : (LOAD_ERROR_REASONS[code] ?? `código ${code}`);
  const text = `No se pudo cargar el vídeo: ${reason}`;
  return host === "window" && (code === 3 || code === 4) ? `${text}. ${GSTREAMER_ADVICE}` : text;
}

export function onVideoError() {
  const video = el.preview;
  if (!video.getAttribute("src")) return;
  const text = videoErrorText(video.error?.code, bridge.host);
  const previous = pendingLoad;
  pendingLoad = null;
  el.sourceWrap.classList.remove("loaded");
  setFrameMessage(text, true);
  // The edit still belongs to the video shown before; put it back.
  if (previous && state.sourcePath && previous.path !== state.sourcePath) {
    video.src = bridge.fileUrl(state.sourcePath);
    el.sourceWrap.classList.add("loaded");
    setFrameMessage(text, true);
  }
}

export function onVideoEnded() {
  // The end of the file is not the end of the montage: the clock decides.
  if (state.clock.playing) advanceClock();
}

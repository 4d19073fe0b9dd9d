// The one funnel through which material enters the editor: probe, warn
// about long material, check the MP4 wrapper and offer its repair, then the
// player. Every early end says why and leaves the current edit untouched.

import { bridge } from "./bridge.js";
import { avanzarReloj, pararBucle, refreshAll, refrescarVista, renderTransportState, repartirTramos, situarEn } from "./clock.js";
import { formatBytes, formatDuration, formatTime, nombreDeArchivo } from "./format.js";
import { reiniciarHistoria } from "./history.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import { applySavedProject, descartarCambios, PREGUNTA_OTRO_VIDEO, renderProjectState } from "./project-io.js";
import { el, OUTPUT, state } from "./state.js";

export const CALIDAD_MINIATURA = 0.92;
export const VIDEO_ADMITIDO = /\.(mp4|mkv|mov|webm)$/i;
export const TEXTO_NO_ADMITIDO = "Ese archivo no es un vídeo admitido (MP4, MKV, MOV o WEBM).";

// Each load has a generation; a load started later makes the questions and
// probes still pending for an earlier one moot.
let generacion = 0;
// The load handed to the player and waiting for its metadata:
// {path, vod, info, proyecto, clipSource}.
let enCurso = null;

// The opened project waiting for its video's metadata, or null.
export function pendingProject() {
  return enCurso?.proyecto?.file ?? null;
}

export function setFrameMessage(text, isError = false) {
  if (!el.frameEmpty) return;
  el.frameEmpty.textContent = text;
  el.frameEmpty.classList.toggle("error", isError);
  // Over a video still shown, the line lies on the picture.
  el.frameEmpty.classList.toggle("aviso", Boolean(el.sourceWrap?.classList.contains("loaded")));
}

function progresoVod(percent, text) {
  if (!el.vodProgress) return;
  el.vodProgress.hidden = false;
  el.vodProgressFill.style.width = `${percent}%`;
  el.vodProgressText.textContent = text;
}

function preguntar(texto) {
  return Promise.resolve(globalThis.window.confirm(texto)).then(Boolean);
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
// Options: `proyecto` {file, path}, an opened document to apply once the
// video's metadata arrives; `preguntado`, unsaved work was already asked
// about; `clipSource`, the provenance to take (absent keeps the current one).
export async function loadFromPath(filePath, vodMetadata = null, opciones = {}) {
  if (!opciones.preguntado && !(await descartarCambios(PREGUNTA_OTRO_VIDEO))) return false;
  const gen = ++generacion;
  const vigente = () => gen === generacion;
  const termina = (texto, isError) => {
    if (vigente()) setFrameMessage(texto, isError);
    return false;
  };

  let info;
  try {
    info = await bridge.invoke("probe_clip", { path: filePath });
  } catch (err) {
    return termina(String(err), true);
  }
  if (!vigente()) return false;
  el.frameEmpty?.classList.remove("error");

  if (bridge.available && info?.duration_ms) {
    let espera = null;
    try {
      espera = await bridge.invoke("espera_al_abrir_video", { duracionMs: info.duration_ms });
    } catch {
      espera = null;
    }
    if (!vigente()) return false;
    if (espera?.avisar) {
      const texto = [
        `Este vídeo dura ${formatDuration(info.duration_ms)}.`,
        `El editor tiene que leerlo entero para dibujar la onda: unos ${formatDuration(espera.segundos * 1000)} en los que la ventana va a estar quieta, y luego irá a tirones al moverte por la línea de tiempo.`,
        "Si lo que quieres son clips, hay un camino mejor: «Buscar momentos por sonido» repasa el directo entero desde la pista de audio y luego «Traer del VOD» baja solo los tramos que valen.",
        "¿Lo abro igualmente?",
      ].join("\n\n");
      const si = await preguntar(texto);
      if (!vigente()) return false;
      if (!si) {
        return termina(
          "No se ha abierto. Para sacar clips de un directo largo, usa «Buscar momentos por sonido» en el panel de directos.",
          false,
        );
      }
    }
  }

  if (bridge.available) {
    let revision = null;
    try {
      revision = await bridge.invoke("mp4_revisar", { path: filePath });
    } catch {
      revision = null;
    }
    if (!vigente()) return false;
    if (revision && revision.reproducible === false) {
      const texto =
        `${revision.motivo}\n\n` +
        `Archivo: ${formatBytes(revision.bytes)}\n` +
        `Espacio necesario mientras se hace: ${formatBytes(revision.bytes_necesarios)}\n` +
        `Tiempo estimado: ${formatDuration(revision.segundos * 1000)}\n\n` +
        "El original no se borra hasta que el arreglo está hecho y comprobado.\n\n" +
        "¿Lo arreglo ahora?";
      const si = await preguntar(texto);
      if (!vigente()) return false;
      if (!si) {
        return termina("Este vídeo no se puede reproducir tal cual. Vuelve a cargarlo y acepta rehacer el envoltorio.", true);
      }
      progresoVod(0, "Rehaciendo el envoltorio…");
      try {
        await bridge.invoke("mp4_rehacer", { path: filePath });
        if (!vigente()) return false;
        progresoVod(100, "Envoltorio rehecho. Cargando…");
        info = await bridge.invoke("probe_clip", { path: filePath });
      } catch (err) {
        if (vigente()) progresoVod(0, String(err));
        return termina(String(err), true);
      }
      if (!vigente()) return false;
    }
  }

  enCurso = {
    path: filePath,
    vod: vodMetadata,
    info,
    proyecto: opciones.proyecto ?? null,
    clipSource: "clipSource" in opciones ? opciones.clipSource : undefined,
  };
  loadPreview(bridge.fileUrl(filePath), nombreDeArchivo(filePath), info);
  return true;
}

// Hands a file to the player. What belonged to the previous video is
// forgotten when the new one's metadata arrives, not before: a video the
// player cannot load must not take the current edit with it.
export function loadPreview(url, name, info = null) {
  const video = el.preview;
  state.clock.playing = false;
  pararBucle();
  video.pause();
  // Loading the same file again must still give a fresh metadata step.
  video.removeAttribute("src");
  video.load();
  video.crossOrigin = "anonymous";
  video.src = url;
  if (!enCurso) enCurso = { path: null, vod: null, info, proyecto: null, clipSource: undefined };
  el.sourceWrap.classList.add("loaded");
  el.frameEmpty.classList.remove("aviso", "error");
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
  const ancho = Math.min(sourceWidth, Math.round((sourceHeight * 9) / 16));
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
            { x: Math.round((sourceWidth - ancho) / 2), y: 0, width: ancho, height: sourceHeight },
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

function aplicarSondeo(info) {
  state.transcriptionWords = [];
  state.silences = [];
  state.webcams = [];
  state.cues = [];
  if (el.optCaptions) el.optCaptions.checked = false;
  if (el.transcriptionStatus) {
    el.transcriptionStatus.textContent = "Listo para transcribir.";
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

export function onLoadedMetadata() {
  const video = el.preview;
  const carga = enCurso;
  enCurso = null;
  if (!carga) {
    // The current video put back after a failed load: the edit is unchanged.
    repartirTramos();
    refrescarVista();
    return;
  }
  aplicarSondeo(carga.info);
  state.sourcePath = carga.path;
  state.sourceVod = carga.vod;
  if (carga.clipSource !== undefined) state.clipSource = carga.clipSource;
  state.sourceWidth = video.videoWidth;
  state.sourceHeight = video.videoHeight;
  panels.outputNote();
  state.durationMs = Math.round(video.duration * 1000);
  state.segments = [{ startMs: 0, endMs: state.durationMs }];
  state.muteRanges = [];
  state.selection = null;
  if (!carga.proyecto) {
    state.projectPath = null;
    state.dirty = false;
  }
  if (el.metaSize?.textContent === "calculando…") el.metaSize.textContent = `${state.sourceWidth}×${state.sourceHeight}`;
  el.metaDuration.textContent = formatTime(state.durationMs);
  state.project = defaultProject(state.sourceWidth, state.sourceHeight, state.durationMs);
  state.imageSources = [];
  state.selectedId = null;
  state.alsoSelected = [];
  state.assistant.conversacion = [];
  panels.assistantReset();
  if (carga.proyecto) {
    applySavedProject(carga.proyecto.file);
    state.projectPath = carga.proyecto.path;
    state.dirty = false;
  }
  reiniciarHistoria();
  renderProjectState();
  panels.timeline();
  panels.deriveLayers();
  panels.trimBar();
  panels.trimSelection();
  panels.muteList();
  panels.audioPanel();
  refreshAll();
  panels.waveform();
  panels.musicPanel();
  panels.captionControls();
  state.clock.playing = false;
  state.clock.tMs = 0;
  repartirTramos();
  situarEn(0, false);
  refrescarVista();
  renderTransportState();
}

// What the player's failure means for the user, and what to do next. The
// window plays through GStreamer, whose decoders come in separate packages;
// the export never depends on them (FFmpeg does it).
const EXPORT_STILL_WORKS = "La exportación sí funciona, porque la hace FFmpeg.";
const FORMAT_NOT_PLAYABLE = {
  window:
    "La ventana no puede reproducir este vídeo: su reproductor (GStreamer) no tiene decodificador para este formato. " +
    "Si no los tienes, instala los paquetes gstreamer1.0-libav y gstreamer1.0-plugins-bad y vuelve a abrirlo. " +
    EXPORT_STILL_WORKS,
  browser:
    "Este navegador no puede reproducir el formato de este vídeo; ábrelo en la ventana del editor o conviértelo a MP4 (H.264). " +
    EXPORT_STILL_WORKS,
};
const READ_STOPPED =
  "Se dejó de poder leer el vídeo: puede que el archivo se haya borrado, movido o recortado mientras se reproducía. Vuelve a abrirlo.";
const LOAD_ABORTED = "Se canceló la carga del vídeo.";
const LOAD_FAILED = "No se pudo cargar el vídeo.";

export function videoErrorText(code, host) {
  if (code === 1) return LOAD_ABORTED;
  if (code === 2) return READ_STOPPED;
  if (code === 3 || code === 4) return FORMAT_NOT_PLAYABLE[host === "window" ? "window" : "browser"];
  return LOAD_FAILED;
}

export function onVideoError() {
  const video = el.preview;
  if (!video.getAttribute("src")) return;
  const texto = videoErrorText(video.error?.code, bridge.host);
  const habia = enCurso;
  enCurso = null;
  el.sourceWrap.classList.remove("loaded");
  setFrameMessage(texto, true);
  // The edit still belongs to the video shown before; put it back.
  if (habia && state.sourcePath && habia.path !== state.sourcePath) {
    video.src = bridge.fileUrl(state.sourcePath);
    el.sourceWrap.classList.add("loaded");
    setFrameMessage(texto, true);
  }
}

export function onVideoEnded() {
  // The end of the file is not the end of the montage: the clock decides.
  if (state.clock.playing) avanzarReloj();
}

export function setThumbNote(text, isError) {
  if (!el.thumbNote) return;
  el.thumbNote.textContent = text;
  el.thumbNote.classList.toggle("error", Boolean(isError));
}

export async function loadThumbnailTargets() {
  if (!bridge.available) return;
  let targets;
  try {
    targets = await bridge.invoke("list_thumbnail_targets", { orientation: OUTPUT.orientation });
  } catch (err) {
    console.warn("list_thumbnail_targets:", err);
    return;
  }
  state.thumbnailTargets = targets;
  const select = el.thumbTarget;
  if (!select) return;
  const antes = select.value;
  select.replaceChildren(
    ...targets.map((t) => {
      const o = document.createElement("option");
      o.value = t.id;
      o.textContent = `${t.label} · ${t.width}×${t.height}`;
      return o;
    }),
  );
  if (targets.some((t) => t.id === antes)) select.value = antes;
  else if (targets.length) select.selectedIndex = 0;
}

export async function saveThumbnail() {
  el.thumbNote?.classList.remove("error");
  if (!bridge.available) {
    setThumbNote("Guardar la miniatura requiere la aplicación de escritorio.", true);
    return;
  }
  if (!state.project) {
    setThumbNote("Carga un clip antes de sacar una miniatura.", true);
    return;
  }
  const target = state.thumbnailTargets.find((t) => t.id === el.thumbTarget.value);
  if (!target) return;
  el.thumbBtn.disabled = true;
  try {
    drawComposition();
    const canvas = document.createElement("canvas");
    canvas.width = target.width;
    canvas.height = target.height;
    const c2 = canvas.getContext("2d");
    c2.imageSmoothingEnabled = true;
    c2.imageSmoothingQuality = "high";
    c2.drawImage(el.resultCanvas, 0, 0, target.width, target.height);
    let data;
    try {
      data = canvas.toDataURL("image/jpeg", CALIDAD_MINIATURA).split(",")[1];
    } catch {
      throw "No se pudo leer el fotograma. Vuelve a cargar el clip e inténtalo otra vez.";
    }
    const path = await bridge.invoke("save_thumbnail", { dataBase64: data, targetId: target.id });
    setThumbNote(path ? `Miniatura guardada en ${path}` : "Guardado cancelado.", false);
  } catch (err) {
    setThumbNote(String(err?.message ?? err), true);
  } finally {
    el.thumbBtn.disabled = false;
  }
}

// Past broadcasts onto this machine: the streams panel's "Cargar VOD en el
// editor" with its quality and speed, a moment's stretch ("Traer del VOD"),
// the checks before, the summary the user confirms, the cancel button, and
// the recording loaded with its metadata. The moments panel calls
// downloadMomentRange, localVodPosition and goToLocalVod for its rows and
// asks vodTaskRunning before starting work of its own on the broadcast.

import { bridge } from "./bridge.js";
import { seekTo } from "./clock.js";
import { formatBytes, formatDuration } from "./format.js";
import { loadFromPath } from "./open-video.js";
import { el, state } from "./state.js";
import { onStreamChosen, setStreamsNote } from "./twitch.js";

export const NO_STREAM_TEXT = "Elige antes un VOD de la lista.";
export const NEEDS_APP_TEXT = "Descargar VOD requiere la aplicación de escritorio.";
export const BUSY_TEXT = "Ya hay una descarga en marcha. Espera o cancélala.";
export const NO_DOWNLOADER_TEXT = "Esta instalación no incluye el descargador de VOD. Actualiza o reinstala el editor.";
export const CHECKING_TEXT = "Comprobando si el VOD ya está en este equipo…";
export const NOT_HERE_TEXT = "No lo tengo descargado. Elige dónde guardarlo…";
export const NO_FOLDER_TEXT = "No se eligió carpeta, así que no se ha descargado nada. El VOD no está en este equipo todavía.";
export const DECLINED_TEXT = "Descarga cancelada. El VOD sigue sin estar en este equipo.";
export const OTHER_VOD_TEXT = "El archivo descargado pertenece a otro VOD y no se cargará.";
export const CANCEL_TEXT = "Cancelar";
export const CANCELLING_TEXT = "Cancelando…";
export const CANCELLING_LINE_TEXT = "Cancelando; la parte descargada se conservará…";
export const ALREADY_DONE_TEXT = "La descarga ya había terminado.";
export const WAIT_FOR_VOD_TEXT = "Espera a que termine la tarea del VOD antes de cambiar de directo.";

const SPEED_SUMMARY = {
  fast: "rápida (hasta 8 conexiones)",
  balanced: "equilibrada (hasta 4 conexiones)",
  compatible: "compatible (1 conexión)",
};

// Work of the panel on a broadcast other than a download (listening to its
// sound, reading its game display), marked by the module that runs it.
let otherTask = null;

// True while the running task has not had its download's answer: a cancel
// the editor answers with "nothing runs" then came before the download
// began, and the task ends at its next step instead of starting it.
let downloadAhead = false;

export function setDownloadAhead(ahead) {
  downloadAhead = ahead;
}

// The task's check between its steps: the user cancelled before its download.
export function cancelledBeforeDownload() {
  return Boolean(state.cancellingVod) && downloadAhead;
}

export function vodTaskRunning() {
  return Boolean(state.downloadingVod || otherTask);
}

// Marks work of another module on the broadcast: the same controls are held
// and the same refusals apply while it runs. Answers false when something
// already runs.
export function beginVodTask(kind) {
  if (vodTaskRunning()) return false;
  otherTask = kind;
  renderVodDownloadState();
  return true;
}

export function endVodTask() {
  otherTask = null;
  downloadAhead = false;
  // A cancel ends the audio download too; its answer, like the download's,
  // ends the cancelling.
  state.cancellingVod = false;
  renderVodDownloadState();
}

const loadedHooks = [];

// Calls `callback(metadata)` after a recording has been loaded, so that rows
// pointing into it can offer to go there.
export function onVodLoaded(callback) {
  loadedHooks.push(callback);
}

function showLine(percent, text) {
  el.vodProgress.hidden = false;
  el.vodProgressFill.style.width = `${percent}%`;
  el.vodProgressText.textContent = text;
}

function hideLine() {
  el.vodProgress.hidden = true;
}

export function renderVodDownloadState() {
  const busy = vodTaskRunning();
  for (const node of [el.loadVodBtn, el.vodQuality, el.vodSpeed, el.openStreamPageBtn, el.listenVodBtn, el.hudVodBtn]) {
    if (node) node.disabled = busy;
  }
  if (el.cancelVodBtn) {
    el.cancelVodBtn.hidden = !busy;
    el.cancelVodBtn.disabled = Boolean(state.cancellingVod);
    el.cancelVodBtn.textContent = state.cancellingVod ? CANCELLING_TEXT : CANCEL_TEXT;
  }
}

function qualitySummary(quality) {
  return quality === "original" ? "original" : `hasta ${quality}p`;
}

// The lines the user confirms before anything is downloaded.
export function downloadSummary(stream, range, quality, mode, plan) {
  const lines = [`Descargar ${range ? "un tramo del" : "VOD"} ${stream.id}`, ""];
  if (range) lines.push(`Tramo: ${formatDuration(range.fromMs)} → ${formatDuration(range.toMs)}`);
  lines.push(`Duración: ${formatDuration(range ? range.toMs - range.fromMs : stream.duration_ms)}`);
  lines.push(`Calidad: ${qualitySummary(quality)}`);
  lines.push(`Descarga: ${SPEED_SUMMARY[mode] ?? mode}`);
  lines.push(`Reserva estimada: ${formatBytes(plan.required_bytes)}`);
  lines.push(`Espacio disponible: ${formatBytes(plan.available_bytes)}`);
  lines.push("", "Se conservará una descarga parcial si cancelas para poder reanudarla.");
  return lines.join("\n");
}

function ask(message) {
  return Promise.resolve(globalThis.window.confirm(message)).then(Boolean);
}

// Downloads the broadcast, or the stretch {fromMs, toMs} of it, and loads it
// into the editor. Answers the VodDownloadResult, or null when it ended
// without one (the reason is on the panel).
async function downloadVod(stream, range) {
  if (!stream) return refuse(NO_STREAM_TEXT);
  if (!bridge.available) return refuse(NEEDS_APP_TEXT);
  if (vodTaskRunning()) return refuse(BUSY_TEXT);
  if (state.engine && state.engine.yt_dlp === false) return refuse(NO_DOWNLOADER_TEXT);
  const quality = el.vodQuality?.value ?? "original";
  const mode = el.vodSpeed?.value ?? "fast";
  const fromMs = range ? range.fromMs : null;
  const toMs = range ? range.toMs : null;
  state.downloadingVod = true;
  state.cancellingVod = false;
  downloadAhead = true;
  renderVodDownloadState();
  // What the last download ended with is stale now.
  setStreamsNote("");
  const declined = () => {
    hideLine();
    setStreamsNote(DECLINED_TEXT, true);
    return null;
  };
  try {
    showLine(0, CHECKING_TEXT);
    let result = await bridge.invoke("cached_twitch_vod", { videoId: stream.id, fromMs, toMs });
    if (cancelledBeforeDownload()) return declined();
    if (!result) {
      showLine(0, NOT_HERE_TEXT);
      const destination = await bridge.invoke("pick_vod_folder");
      if (!destination) {
        hideLine();
        setStreamsNote(NO_FOLDER_TEXT, true);
        return null;
      }
      const plan = await bridge.invoke("plan_twitch_vod_download", { stream, destination, quality });
      if (cancelledBeforeDownload()) return declined();
      if (!(await ask(downloadSummary(stream, range, quality, mode, plan)))) return declined();
      if (cancelledBeforeDownload()) return declined();
      result = await bridge.invoke("download_twitch_vod", {
        stream,
        destination,
        quality,
        downloadMode: mode,
        fromMs,
        toMs,
      });
    }
    downloadAhead = false;
    const meta = result.metadata;
    if (meta.video_id !== stream.id) throw new Error(OTHER_VOD_TEXT);
    const clipSource = { title: meta.title, game: meta.game_name, slug: "", vod_id: meta.video_id, url: meta.url };
    await loadFromPath(result.path, meta, { clipSource });
    for (const hook of loadedHooks) hook(meta);
    showLine(
      100,
      result.reused ? `VOD ${stream.id} reutilizado desde el disco.` : `VOD ${stream.id} descargado y cargado en el editor.`,
    );
    setStreamsNote(`${meta.markers.length} marcador(es) vinculados al VOD ${stream.id}.`);
    return result;
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    showLine(Number.parseFloat(el.vodProgressFill.style.width) || 0, text);
    setStreamsNote(text, true);
    return null;
  } finally {
    state.downloadingVod = false;
    state.cancellingVod = false;
    downloadAhead = false;
    renderVodDownloadState();
  }
}

function refuse(text) {
  setStreamsNote(text, true);
  if (el.vodProgress && !vodTaskRunning()) showLine(0, text);
  return null;
}

export function downloadCurrentVod() {
  return downloadVod(state.currentStream, null);
}

// A moment's stretch, from its start to its end in broadcast milliseconds.
export function downloadMomentRange(stream, fromMs, toMs) {
  return downloadVod(stream, { fromMs, toMs });
}

// Where a broadcast position lies in the loaded recording of that broadcast,
// or null when none such is loaded or it does not hold that moment.
export function localVodPosition(stream, positionMs) {
  const vod = state.sourceVod;
  if (!vod || !stream || vod.video_id !== stream.id) return null;
  const origin = vod.origin_ms ?? 0;
  const covers = vod.covers_ms ?? 0;
  if (positionMs < origin) return null;
  if (covers !== 0 && positionMs > origin + covers) return null;
  return positionMs - origin;
}

// Seeks the loaded recording to a broadcast position; false when it is not there.
export function goToLocalVod(stream, positionMs) {
  const at = localVodPosition(stream, positionMs);
  if (at === null) return false;
  seekTo(at, false);
  return true;
}

export async function cancelVodDownload() {
  if (state.cancellingVod) return;
  const taskRan = vodTaskRunning();
  state.cancellingVod = true;
  renderVodDownloadState();
  el.vodProgressText.textContent = CANCELLING_LINE_TEXT;
  let cancelled = false;
  try {
    cancelled = Boolean(await bridge.invoke("cancel_twitch_vod_download"));
  } catch {
    cancelled = false;
  }
  // Cancelled, or the task ended while the answer came (its end says how),
  // or its download has not begun: the task stops before beginning it.
  if (cancelled || (taskRan && !vodTaskRunning()) || downloadAhead) return;
  state.cancellingVod = false;
  renderVodDownloadState();
  el.vodProgressText.textContent = ALREADY_DONE_TEXT;
}

export function wireVodDownload() {
  el.loadVodBtn?.addEventListener("click", () => downloadCurrentVod());
  el.cancelVodBtn?.addEventListener("click", () => cancelVodDownload());
  onStreamChosen(() => {
    if (!vodTaskRunning()) return true;
    setStreamsNote(WAIT_FOR_VOD_TEXT, true);
    return false;
  });
  renderVodDownloadState();
}

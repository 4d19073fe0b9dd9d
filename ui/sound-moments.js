// Moments found without the viewers: "Buscar momentos por sonido" listens to
// the chosen broadcast (its recording when one is here, else only its sound,
// fetched for the purpose) and "Mirar el HUD (Dead by Daylight)" reads the
// game's survivor portraits in the recording around the moments already in
// the list. Both join the moments panel's list through addMoments and hold
// the panel's other broadcast work while they run.

import { bridge } from "./bridge.js";
import { addMoments, formatPosition } from "./moments.js";
import { el, state } from "./state.js";
import { onStreamChosen, setStreamsNote } from "./twitch.js";
import {
  beginVodTask,
  cancelledBeforeDownload,
  endVodTask,
  setDownloadAhead,
  vodTaskRunning,
} from "./vod-download.js";

export const NO_STREAM_TEXT = "Elige antes un VOD de la lista.";
export const NEEDS_APP_TEXT = "Esto requiere la aplicación de escritorio.";
export const BUSY_TEXT = "Ya hay algo en marcha. Espera a que termine.";
export const LOOKING_FOR_AUDIO_TEXT = "Buscando el audio del directo…";
export const LISTENING_HERE_TEXT = "Escuchando el VOD que ya tienes…";
// The editor's own words when it ends the audio download on a cancel.
export const AUDIO_CANCELLED_TEXT = "Descarga del audio cancelada.";
export const EVEN_SOUND_TEXT =
  "El sonido del directo es muy parejo, así que no hay picos que señalar. " +
  "Puede pasar con un directo tranquilo o con la música muy alta.";
export const SOUND_COUNT_TEXT =
  " momento(s) encontrados escuchando el directo entero. " + "Con «Traer del VOD» se baja solo ese tramo en vídeo.";
export const LOUDER_TITLE = "Sube el volumen";

export const HUD_MAX_MOMENTS = 6;
export const NO_CANDIDATES_TEXT =
  "Primero pulsa «Buscar momentos por sonido»: el HUD se mira solo donde ya " +
  "hay algo que mirar, para no recorrer cinco horas de vídeo.";
export const NO_RECORDING_TEXT =
  "El HUD se lee del vídeo, y este VOD no está descargado. La pista de " +
  "audio no sirve para esto. Descarga el VOD, o trae los tramos que te " +
  "interesen y míralos en el editor.";
export const NO_SIZE_TEXT = "No he podido medir el vídeo, así que no sé dónde está el HUD.";
export const HUD_UNREADABLE_TEXT = "No se pudo leer el HUD en ninguno de los tramos mirados.";

// The kinds of the moments these searches put in the list.
export const SOUND_MOMENTS = "sound";
export const HUD_MOMENTS = "hud";

// Broadcast time read around a candidate, on both sides.
const HUD_MARGIN_MS = 15000;

function notice(percent, text, isError) {
  setStreamsNote(text, isError);
  el.vodProgress.hidden = false;
  if (percent !== null) el.vodProgressFill.style.width = `${percent}%`;
  el.vodProgressText.textContent = text;
}

function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

// The refusal that keeps a search from starting, or null.
function refusal(stream) {
  if (!stream) return NO_STREAM_TEXT;
  if (!bridge.available) return NEEDS_APP_TEXT;
  if (vodTaskRunning()) return BUSY_TEXT;
  return null;
}

// Runs `work(stream)` as the panel's one broadcast task; a rejection becomes
// the panel's error notice.
async function asTask(kind, work) {
  const stream = state.currentStream;
  const refused = refusal(stream);
  if (refused) {
    notice(null, refused, true);
    return;
  }
  beginVodTask(kind);
  try {
    await work(stream);
  } catch (err) {
    notice(null, errorText(err), true);
  } finally {
    endVodTask();
  }
}

function wholeRecording(stream) {
  return bridge.invoke("cached_twitch_vod", { videoId: stream.id, fromMs: null, toMs: null });
}

// A loud stretch as a row of the moments list.
export function soundMoment(found) {
  const strength = Number(found.fuerza_db) || 0;
  const seconds = Math.round((found.hasta_ms - found.desde_ms) / 1000);
  return {
    start_ms: found.desde_ms,
    end_ms: found.hasta_ms,
    score: Math.min(strength / 20, 1),
    title: LOUDER_TITLE,
    why: `+${strength.toFixed(1)} dB sobre el fondo · ${seconds} s`,
    clips: [],
    markers: [],
  };
}

export function listenToVod() {
  return asTask(SOUND_MOMENTS, async (stream) => {
    notice(0, LOOKING_FOR_AUDIO_TEXT, false);
    setDownloadAhead(true);
    const cached = await wholeRecording(stream);
    if (cancelledBeforeDownload()) {
      notice(null, AUDIO_CANCELLED_TEXT, true);
      return;
    }
    let path;
    if (cached) {
      notice(0, LISTENING_HERE_TEXT, false);
      path = cached.path;
    } else {
      path = await bridge.invoke("descargar_audio_vod", { videoId: stream.id, url: stream.url });
    }
    setDownloadAhead(false);
    const found = await bridge.invoke("momentos_por_sonido", { path });
    if (!Array.isArray(found) || !found.length) {
      notice(100, EVEN_SOUND_TEXT, false);
      return;
    }
    addMoments(SOUND_MOMENTS, found.map(soundMoment));
    notice(100, `${found.length}${SOUND_COUNT_TEXT}`, false);
  });
}

// A moment read from the survivors' portraits as a row of the list.
export function hudMoment(event) {
  const lanes = Number(event.carriles) || 0;
  return {
    start_ms: event.desde_ms,
    end_ms: event.hasta_ms,
    score: Math.min(lanes / 4, 1),
    title: `${lanes} supervivientes a la vez`,
    why: `El HUD dice que ${lanes} retratos cambiaron de estado juntos`,
    clips: [],
    markers: [],
  };
}

export function readHud() {
  return asTask(HUD_MOMENTS, async (stream) => {
    const candidates = state.moments.filter((m) => m.kind !== HUD_MOMENTS).slice(0, HUD_MAX_MOMENTS);
    if (!candidates.length) {
      notice(0, NO_CANDIDATES_TEXT, true);
      return;
    }
    const recording = await wholeRecording(stream);
    if (!recording) {
      notice(0, NO_RECORDING_TEXT, true);
      return;
    }
    const info = await bridge.invoke("probe_clip", { path: recording.path });
    if (!info || !info.width) {
      notice(0, NO_SIZE_TEXT, true);
      return;
    }
    const rows = [];
    let readable = 0;
    let warning = "";
    for (const [index, candidate] of candidates.entries()) {
      notice(
        Math.round((index / candidates.length) * 100),
        `Mirando el HUD en ${formatPosition(candidate.start_ms)} (${index + 1} de ${candidates.length})…`,
        false,
      );
      const reading = await bridge.invoke("hud_en_tramo", {
        path: recording.path,
        desdeMs: Math.max(0, candidate.start_ms - HUD_MARGIN_MS),
        hastaMs: candidate.end_ms + HUD_MARGIN_MS,
        ancho: info.width,
        alto: info.height,
      });
      if (!reading.se_puede_leer) {
        if (!warning) warning = reading.aviso;
        continue;
      }
      readable += 1;
      rows.push(...reading.sucesos.map(hudMoment));
    }
    addMoments(HUD_MOMENTS, rows);
    if (!readable) {
      notice(100, warning || HUD_UNREADABLE_TEXT, true);
      return;
    }
    let text =
      `HUD leído en ${readable} de ${candidates.length} tramos: ${rows.length} ` +
      "momento(s) donde varios supervivientes cambian de estado a la vez.";
    if (readable < candidates.length && warning) text += ` En el resto, ${warning}`;
    notice(100, text, false);
  });
}

function renderButtons(stream) {
  for (const button of [el.listenVodBtn, el.hudVodBtn]) {
    if (button) button.hidden = !stream;
  }
}

export function wireSoundMoments() {
  el.listenVodBtn?.addEventListener("click", () => listenToVod());
  el.hudVodBtn?.addEventListener("click", () => readHud());
  onStreamChosen((stream) => {
    renderButtons(stream);
    return true;
  });
  renderButtons(state.currentStream);
}

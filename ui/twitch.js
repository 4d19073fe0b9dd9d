// The Twitch account, the import section's clip box and the streams panel
// ("Mis últimos directos"). Other panels reach the chosen broadcast through
// state.currentStream and onStreamChosen, and the loaded list through
// state.streams.

import { bridge } from "./bridge.js";
import { escapeHtml, formatDuration } from "./format.js";
import { loadFromPath } from "./open-video.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const CONNECT_TEXT = "Conectar con Twitch";
export const EMPTY_LINK_TEXT = "Pega la URL de un clip de Twitch.";
export const VOD_LINK_TEXT = "Por ahora solo se descargan clips, no VOD completos.";
export const CLIP_LOADED_TEXT = "Clip descargado y cargado.";
export const STREAMS_NEED_APP_TEXT = "La lista de directos requiere la aplicación de escritorio.";
export const STREAMS_LOADING_TEXT = "Buscando tus directos…";
export const NO_STREAMS_TEXT = "No hay directos guardados en tu canal.";
export const CHOOSE_STREAM_TEXT = "Elige un directo para ver los momentos que clipeó tu público.";
export const UNTITLED_TEXT = "Sin título";

function setNote(node, text, isError = false) {
  if (!node) return;
  node.textContent = text;
  node.classList.toggle("error", isError);
}

// --- account -------------------------------------------------------------

function renderConnectButton() {
  const t = state.twitch;
  el.twitchConnectBtn.textContent = t?.connected ? `Desconectar ${t.login}` : CONNECT_TEXT;
}

// The stored connection; a failure leaves the button as it was.
export async function refreshTwitchStatus() {
  if (!bridge.available) return;
  try {
    state.twitch = await bridge.invoke("twitch_status");
  } catch {
    return;
  }
  renderConnectButton();
}

function showLoginNote(html) {
  el.twitchLoginNote.hidden = false;
  el.twitchLoginNote.classList.remove("error");
  el.twitchLoginNote.innerHTML = html;
}

async function connectOrDisconnect() {
  if (state.twitch?.connected) {
    let notice = null;
    try {
      notice = (await bridge.invoke("twitch_disconnect"))?.notice ?? null;
    } catch {
      // The status below tells what is stored either way.
    }
    // Forgotten here but perhaps still allowed at Twitch: the user must know.
    el.twitchLoginNote.hidden = !notice;
    if (notice) setNote(el.twitchLoginNote, notice, true);
    await refreshTwitchStatus();
    return;
  }
  el.twitchConnectBtn.disabled = true;
  el.twitchNote.classList.remove("error");
  try {
    const start = await bridge.invoke("twitch_start_login");
    showLoginNote(
      `Acepta el acceso en la ventana que se acaba de abrir o, si no se abrió ninguna, escribe el código ` +
        `<strong class="user-code">${escapeHtml(start.user_code)}</strong> en la página de activación de Twitch. Esperando…`,
    );
    const status = await bridge.invoke("twitch_finish_login", {
      deviceCode: start.device_code,
      interval: start.interval,
      expiresIn: start.expires_in,
    });
    state.twitch = status;
    showLoginNote(
      `Conectado como ${escapeHtml(status.login)}. Esta cuenta es la que identifica tus clips en el Pavilo.`,
    );
    await refreshTwitchStatus();
    panels.paviloNote();
  } catch (err) {
    el.twitchLoginNote.hidden = false;
    setNote(el.twitchLoginNote, String(err), true);
    el.twitchNote.classList.add("error");
  } finally {
    el.twitchConnectBtn.disabled = false;
  }
}

// --- the clip box --------------------------------------------------------

// Clip downloads under way; their late progress must not replace the note
// a finished one left.
let clipDownloads = 0;

// Downloads a clip (a link or a bare slug), keeps its title, game and slug
// as the clip's source and loads it into the editor. Answers the download's
// TwitchClipFile; a rejection is the backend's sentence.
export async function downloadClip(url) {
  clipDownloads++;
  try {
    const clip = await bridge.invoke("download_twitch_clip", { url });
    const clipSource = { title: clip.title, game: clip.game, slug: clip.slug };
    state.clipSource = clipSource;
    await loadFromPath(clip.path, null, { clipSource });
    return clip;
  } finally {
    clipDownloads--;
  }
}

async function fetchClip() {
  const text = el.twitchUrl.value.trim();
  if (!text) {
    setNote(el.twitchNote, EMPTY_LINK_TEXT, true);
    return;
  }
  el.twitchFetchBtn.disabled = true;
  try {
    const link = await bridge.invoke("parse_twitch_url", { input: text });
    if (link.kind !== "clip") {
      setNote(el.twitchNote, VOD_LINK_TEXT, true);
      return;
    }
    setNote(el.twitchNote, "Descargando…");
    await downloadClip(text);
    setNote(el.twitchNote, CLIP_LOADED_TEXT);
  } catch (err) {
    setNote(el.twitchNote, String(err), true);
  } finally {
    el.twitchFetchBtn.disabled = false;
  }
}

// --- the streams panel ---------------------------------------------------

const chosenHooks = [];

// Calls `callback(stream)` whenever a broadcast of the list is chosen. A
// callback that answers false refuses the choice: the current broadcast
// stays. The chosen one is state.currentStream while the callbacks run.
export function onStreamChosen(callback) {
  chosenHooks.push(callback);
}

export function streamsOpen() {
  return !el.twitchPanel.hidden;
}

export function hideStreams() {
  el.twitchPanel.hidden = true;
}

export function setStreamsNote(text, isError = false) {
  setNote(el.streamsNote, text, isError);
}

export function toggleStreams() {
  if (streamsOpen()) {
    hideStreams();
    return;
  }
  el.twitchPanel.hidden = false;
  if (el.momentsPanel) el.momentsPanel.hidden = true;
  if (!state.streams.length) loadStreams();
}

export async function loadStreams() {
  if (!bridge.available) {
    setStreamsNote(STREAMS_NEED_APP_TEXT, true);
    return;
  }
  el.streamsBtn.disabled = true;
  setStreamsNote(STREAMS_LOADING_TEXT);
  try {
    const streams = await bridge.invoke("twitch_recent_streams");
    state.streams = Array.isArray(streams) ? streams : [];
    setStreamsNote(state.streams.length ? CHOOSE_STREAM_TEXT : NO_STREAMS_TEXT);
  } catch (err) {
    state.streams = [];
    setStreamsNote(String(err), true);
  } finally {
    el.streamsBtn.disabled = false;
  }
  renderStreams();
}

// Day and short month in the system's language; nothing for a date that
// cannot be read.
function streamDay(createdAt) {
  const date = new Date(createdAt);
  if (!createdAt || Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function streamDataLine(stream) {
  const parts = [streamDay(stream.created_at), formatDuration(stream.duration_ms), `${stream.view_count} visitas`];
  return parts.filter(Boolean).join(" · ");
}

export function renderStreams() {
  const list = el.streamList;
  list.replaceChildren();
  for (const stream of state.streams) {
    const row = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "stream-row";
    button.classList.toggle("active", state.currentStream?.id === stream.id && Boolean(stream.id));
    const title = document.createElement("span");
    title.className = "stream-title";
    title.textContent = stream.title || UNTITLED_TEXT;
    const data = document.createElement("span");
    data.className = "stream-data";
    data.textContent = streamDataLine(stream);
    button.append(title, data);
    button.addEventListener("click", () => chooseStream(stream));
    row.append(button);
    list.append(row);
  }
  el.openStreamPageBtn.hidden = !state.currentStream;
}

export function chooseStream(stream) {
  const previous = state.currentStream;
  state.currentStream = stream;
  for (const hook of chosenHooks) {
    if (hook(stream) === false) {
      state.currentStream = previous;
      break;
    }
  }
  renderStreams();
}

// The broadcast's page, at a position when it is above 0 ("?t=1h2m3s").
export function streamPageUrl(stream, positionMs = 0) {
  const total = Math.floor(Math.max(0, Number(positionMs) || 0) / 1000);
  if (total <= 0) return stream.url;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return `${stream.url}?t=${h}h${m}m${total % 60}s`;
}

// Opens the broadcast's page in the browser; a refusal goes to the panel's note.
export async function openStreamPage(stream, positionMs = 0) {
  try {
    await bridge.invoke("open_twitch_url", { url: streamPageUrl(stream, positionMs) });
  } catch (err) {
    setStreamsNote(String(err), true);
  }
}

export function wireTwitch() {
  el.twitchConnectBtn.addEventListener("click", connectOrDisconnect);
  el.twitchFetchBtn.addEventListener("click", fetchClip);
  el.twitchUrl.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (!el.twitchFetchBtn.disabled) fetchClip();
  });
  el.streamsBtn.addEventListener("click", toggleStreams);
  el.openStreamPageBtn.addEventListener("click", () => {
    if (state.currentStream) openStreamPage(state.currentStream);
  });
  bridge.listen("twitch://progress", (p) => {
    if (clipDownloads > 0) el.twitchNote.textContent = p.stage;
  });
  refreshTwitchStatus();
  renderStreams();
}

// The moments panel: the chosen broadcast's moments worth clipping, best
// first. The viewers' clips and the streamer's markers arrive from the
// backend; moments found by other means (the sound, the game's display) join
// the same list through addMoments.

import { bridge } from "./bridge.js";
import { formatDuration } from "./format.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";
import {
  downloadClip,
  hideStreams,
  onStreamChosen,
  openStreamPage,
  UNTITLED_TEXT,
} from "./twitch.js";
import { downloadMomentRange, goToLocalVod, localVodPosition, onVodLoaded } from "./vod-download.js";

export const READING_CLIPS_TEXT = "Leyendo los clips de ese directo…";
export const COUNT_TEXT = " momento(s). El orden sale de cuánta gente los cortó y de cuánto se vieron.";
export const RECONNECT_TEXT = " Reconecta Twitch para que cuenten también tus marcadores del directo.";
export const UNTITLED_MOMENT_TEXT = "Momento sin título";
export const BRING_CLIP_TEXT = "Traer clip";
export const CLIP_LOADED_TEXT = "Clip cargado en el editor.";
export const WATCH_VOD_TEXT = "Ver VOD";
export const LOCAL_VOD_TEXT = "Ir al VOD local";
export const FROM_VOD_TEXT = "Traer del VOD";

const TOP_SCORE = 0.66;
const MID_SCORE = 0.4;

// The kind of the moments that come from the viewers' clips and markers.
export const VIEWER_MOMENTS = "twitch";

export function setMomentsNote(text, isError = false) {
  el.momentsNote.textContent = text;
  el.momentsNote.classList.toggle("error", isError);
}
const setNote = setMomentsNote;

// Other modules' additions to each row (`callback(moment, row)`) and to the
// panel once the list is drawn (`callback()`).
const rowHooks = [];
const renderedHooks = [];

export function onMomentRow(callback) {
  rowHooks.push(callback);
}

export function onMomentsRendered(callback) {
  renderedHooks.push(callback);
}

// Puts `rows` (moment records) in the list as moments of `kind`, replacing
// the earlier moments of that kind, and shows the whole list by score.
export function addMoments(kind, rows) {
  const kept = state.moments.filter((m) => m.kind !== kind);
  const added = (Array.isArray(rows) ? rows : []).map((m) => ({ ...m, kind }));
  state.moments = [...kept, ...added].sort((a, b) => (Number(b.score) || 0) - (Number(a.score) || 0));
  renderMoments();
}

export function clearMoments() {
  state.moments = [];
  renderMoments();
}

// A position on the broadcast as h:mm:ss or m:ss, in whole seconds as the
// page link takes them.
export function formatPosition(ms) {
  return formatDuration(Math.floor(Math.max(0, Number(ms) || 0) / 1000) * 1000);
}

// Where "Ver VOD" takes the user: the first marker, else the window's start.
export function momentPosition(moment) {
  return moment.markers?.length ? moment.markers[0].position_ms : moment.start_ms;
}

export function scoreMark(score) {
  if (score >= TOP_SCORE) return "top";
  if (score >= MID_SCORE) return "mid";
  return "";
}

function momentRow(moment) {
  const row = document.createElement("li");
  row.className = "moment-row";

  const score = document.createElement("span");
  score.className = "moment-score";
  const mark = scoreMark(Number(moment.score) || 0);
  if (mark) score.classList.add(mark);
  score.textContent = String(Math.round((Number(moment.score) || 0) * 100));

  const body = document.createElement("div");
  body.className = "moment-body";
  const title = document.createElement("span");
  title.className = "moment-title";
  title.textContent = moment.title || UNTITLED_MOMENT_TEXT;
  const detail = document.createElement("span");
  detail.className = "moment-detail";
  detail.textContent = `${formatPosition(moment.start_ms)} · ${moment.why ?? ""}`;
  const actions = document.createElement("div");
  actions.className = "moment-actions";
  if (moment.clips?.length) {
    const bring = document.createElement("button");
    bring.type = "button";
    bring.className = "bring-clip";
    bring.textContent = BRING_CLIP_TEXT;
    bring.addEventListener("click", () => bringClip(moment.clips[0]));
    actions.append(bring);
  }
  const stream = state.currentStream;
  if (stream) {
    const fromVod = document.createElement("button");
    fromVod.type = "button";
    fromVod.className = "from-vod";
    fromVod.textContent = FROM_VOD_TEXT;
    fromVod.addEventListener("click", () => downloadMomentRange(stream, moment.start_ms, moment.end_ms));
    const watch = document.createElement("button");
    watch.type = "button";
    watch.className = "watch-vod";
    const position = momentPosition(moment);
    const local = localVodPosition(stream, position) !== null;
    watch.textContent = `${local ? LOCAL_VOD_TEXT : WATCH_VOD_TEXT} en ${formatPosition(position)}`;
    watch.addEventListener("click", () => {
      if (!goToLocalVod(stream, position)) openStreamPage(stream, position);
    });
    actions.append(fromVod, watch);
  }
  body.append(title, detail, actions);
  row.append(score, body);
  for (const hook of rowHooks) hook(moment, row);
  return row;
}

export function renderMoments() {
  el.momentList.replaceChildren(...state.moments.map(momentRow));
  for (const hook of renderedHooks) hook();
}

// Downloads the moment's best clip and loads it into the editor.
async function bringClip(clip) {
  setNote(`Trayendo «${clip.title}»…`);
  try {
    await downloadClip(clip.url);
    setNote(CLIP_LOADED_TEXT);
    hideStreams();
  } catch (err) {
    setNote(String(err), true);
  }
}

function countNote(count) {
  const t = state.twitch;
  const reconnect = t && t.connected && t.has_markers_scope === false ? RECONNECT_TEXT : "";
  return `${count}${COUNT_TEXT}${reconnect}`;
}

let request = 0;

// The chosen broadcast's moments; an answer for a broadcast that is no
// longer the current one is dropped.
export async function openStream(stream) {
  const ticket = ++request;
  clearMoments();
  el.momentsPanel.hidden = false;
  el.momentsTitle.textContent = stream.title || UNTITLED_TEXT;
  setNote(READING_CLIPS_TEXT);
  let moments;
  try {
    moments = await bridge.invoke("twitch_stream_moments", {
      streamId: stream.id,
      startedAt: stream.created_at,
      durationMs: stream.duration_ms,
    });
  } catch (err) {
    if (ticket !== request || state.currentStream !== stream) return;
    clearMoments();
    setNote(String(err), true);
    return;
  }
  if (ticket !== request || state.currentStream !== stream) return;
  addMoments(VIEWER_MOMENTS, moments);
  setNote(countNote(Array.isArray(moments) ? moments.length : 0));
}

// A change of broadcast while its download runs is refused by the download
// module's own hook, which is registered before this one.
function streamChosen(stream) {
  openStream(stream);
  return true;
}

export function wireMoments() {
  onStreamChosen(streamChosen);
  // A recording of this broadcast turns "Ver VOD" into "Ir al VOD local",
  // once the editor holds it, whichever way it was opened.
  onVodLoaded(renderMoments);
  panels.sourceVodChanged = renderMoments;
  renderMoments();
}

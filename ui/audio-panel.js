// The audio section: the source's tracks with mute and gain, the
// background music and the list of muted stretches.

import { bridge } from "./bridge.js";
import { fileName, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const MUSIC_DEFAULT_GAIN = -14;

// Track read-outs keep the ordinary hyphen; the music one uses the typographic minus.
export function formatTrackGain(value) {
  return `${value > 0 ? "+" : ""}${value} dB`;
}

export function formatDb(value) {
  if (value > 0) return `+${value} dB`;
  if (value < 0) return `\u2212${Math.abs(value)} dB`;
  return "0 dB";
}

// A speaker drawn by the page itself: an emoji needs a font the machine
// may lack, and shows as an empty box there.
const SVG_NS = "http://www.w3.org/2000/svg";
function speakerIcon(muted) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("width", "16");
  svg.setAttribute("height", "16");
  svg.setAttribute("aria-hidden", "true");
  svg.classList.add("icon");
  const shapes = [["path", { d: "M2 6h3l4-3v10l-4-3H2z", fill: "currentColor" }]];
  if (muted) shapes.push(["path", { d: "M11 6l4 4M15 6l-4 4", stroke: "currentColor", "stroke-width": "1.6", fill: "none" }]);
  else shapes.push(["path", { d: "M11 5.5a3.5 3.5 0 0 1 0 5M12.5 3.5a6 6 0 0 1 0 9", stroke: "currentColor", "stroke-width": "1.4", fill: "none" }]);
  for (const [tag, attrs] of shapes) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    svg.append(node);
  }
  return svg;
}

export function renderAudioPanel() {
  const list = el.trackList;
  if (!list) return;
  list.replaceChildren();
  if (!state.audioTracks.length) {
    const li = document.createElement("li");
    li.className = "layer-empty";
    li.textContent = "Carga un clip para ver sus pistas.";
    list.append(li);
    return;
  }
  for (const track of state.audioTracks) {
    const li = document.createElement("li");
    li.className = "track-item";
    li.classList.toggle("is-muted", Boolean(track.muted));
    const muted = document.createElement("button");
    muted.type = "button";
    muted.className = "plain track-mute";
    muted.setAttribute("aria-label", "Silenciar pista");
    muted.setAttribute("aria-pressed", String(Boolean(track.muted)));
    muted.title = track.muted ? "Pista silenciada: pulsa para oírla" : "Silenciar pista";
    muted.replaceChildren(speakerIcon(Boolean(track.muted)));
    muted.addEventListener("click", () => {
      track.muted = !track.muted;
      markDirty();
      renderAudioPanel();
    });
    const name = document.createElement("span");
    name.className = "track-label";
    name.textContent = track.label;
    const gain = document.createElement("input");
    gain.type = "range";
    gain.min = "-30";
    gain.max = "12";
    gain.step = "1";
    gain.value = String(track.gain_db ?? 0);
    gain.setAttribute("aria-label", `Ganancia de ${track.label}`);
    const readout = document.createElement("output");
    readout.className = "track-gain";
    readout.textContent = formatTrackGain(Number(track.gain_db) || 0);
    gain.addEventListener("input", () => {
      track.gain_db = Number(gain.value);
      markDirty();
      readout.textContent = formatTrackGain(track.gain_db);
    });
    li.append(muted, name, gain, readout);
    list.append(li);
  }
}

export function renderMusic() {
  if (!el.musicPickBtn) return;
  el.musicPickBtn.disabled = !state.sourcePath || !bridge.available;
  const m = state.music;
  el.musicEmpty.hidden = Boolean(m);
  el.musicSet.hidden = !m;
  if (!m) return;
  el.musicName.textContent = fileName(m.path);
  el.musicName.title = m.path;
  el.musicGain.value = String(m.gain_db);
  el.musicGainOut.textContent = formatDb(m.gain_db);
  el.musicDuck.checked = Boolean(m.duck);
}

export async function pickMusic() {
  if (!bridge.available) return;
  let path = null;
  try {
    path = await bridge.invoke("pick_audio");
  } catch {
    path = null;
  }
  if (!path) return;
  state.music = { path, gain_db: MUSIC_DEFAULT_GAIN, duck: true };
  markDirty();
  renderMusic();
}

export function renderMuteList() {
  const box = el.muteList;
  if (!box) return;
  box.hidden = state.muteRanges.length === 0;
  el.muteItems.replaceChildren(
    ...state.muteRanges.map((r, i) => {
      const li = document.createElement("li");
      const text = document.createElement("span");
      text.textContent = `${formatTime(r.startMs)} – ${formatTime(r.endMs)}`;
      const removeButton = document.createElement("button");
      removeButton.type = "button";
      removeButton.className = "plain small";
      removeButton.textContent = "quitar";
      removeButton.addEventListener("click", () => {
        state.muteRanges = state.muteRanges.filter((_, j) => j !== i);
        markDirty();
        panels.trimBar();
        renderMuteList();
      });
      li.append(text, " ", removeButton);
      return li;
    }),
  );
}

export function wireAudioPanel() {
  panels.audioPanel = renderAudioPanel;
  panels.musicPanel = renderMusic;
  panels.muteList = renderMuteList;
  el.musicPickBtn.addEventListener("click", pickMusic);
  el.musicClearBtn.addEventListener("click", () => {
    state.music = null;
    markDirty();
    renderMusic();
  });
  el.musicGain.addEventListener("input", () => {
    if (!state.music) return;
    state.music.gain_db = Number(el.musicGain.value);
    el.musicGainOut.textContent = formatDb(state.music.gain_db);
    markDirty();
  });
  el.musicDuck.addEventListener("change", () => {
    if (!state.music) return;
    state.music.duck = el.musicDuck.checked;
    markDirty();
  });
  renderMusic();
  renderMuteList();
}

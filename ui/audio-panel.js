// The audio section: the source's tracks with mute and gain, the
// background music and the list of muted stretches.

import { bridge } from "./bridge.js";
import { formatTime, nombreDeArchivo } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const MUSICA_GANANCIA_INICIAL = -14;

// Track read-outs keep the ordinary hyphen; the music one uses the typographic minus.
export function formatGananciaPista(valor) {
  return `${valor > 0 ? "+" : ""}${valor} dB`;
}

export function formatDb(valor) {
  if (valor > 0) return `+${valor} dB`;
  if (valor < 0) return `\u2212${Math.abs(valor)} dB`;
  return "0 dB";
}

const ALTAVOZ = "\u{1F50A}";
const ALTAVOZ_MUDO = "\u{1F507}";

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
    const mudo = document.createElement("button");
    mudo.type = "button";
    mudo.className = "plain track-mute";
    mudo.setAttribute("aria-label", "Silenciar pista");
    mudo.setAttribute("aria-pressed", String(Boolean(track.muted)));
    mudo.textContent = track.muted ? ALTAVOZ_MUDO : ALTAVOZ;
    mudo.addEventListener("click", () => {
      track.muted = !track.muted;
      markDirty();
      renderAudioPanel();
    });
    const nombre = document.createElement("span");
    nombre.className = "track-label";
    nombre.textContent = track.label;
    const ganancia = document.createElement("input");
    ganancia.type = "range";
    ganancia.min = "-30";
    ganancia.max = "12";
    ganancia.step = "1";
    ganancia.value = String(track.gain_db ?? 0);
    ganancia.setAttribute("aria-label", `Ganancia de ${track.label}`);
    const lectura = document.createElement("output");
    lectura.className = "track-gain";
    lectura.textContent = formatGananciaPista(Number(track.gain_db) || 0);
    ganancia.addEventListener("input", () => {
      track.gain_db = Number(ganancia.value);
      markDirty();
      lectura.textContent = formatGananciaPista(track.gain_db);
    });
    li.append(mudo, nombre, ganancia, lectura);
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
  el.musicName.textContent = nombreDeArchivo(m.path);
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
  state.music = { path, gain_db: MUSICA_GANANCIA_INICIAL, duck: true };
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
      const texto = document.createElement("span");
      texto.textContent = `${formatTime(r.startMs)} – ${formatTime(r.endMs)}`;
      const quitar = document.createElement("button");
      quitar.type = "button";
      quitar.className = "plain small";
      quitar.textContent = "quitar";
      quitar.addEventListener("click", () => {
        state.muteRanges = state.muteRanges.filter((_, j) => j !== i);
        markDirty();
        panels.trimBar();
        renderMuteList();
      });
      li.append(texto, " ", quitar);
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

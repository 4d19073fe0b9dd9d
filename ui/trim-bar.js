// The trim bar: the whole source in source time, with the kept segments,
// the muted ranges, the broadcast's markers and the waveform. The bar keeps
// no rules of its own about segments: cutting is asked of the backend.

import { bridge } from "./bridge.js";
import { refreshAll, situarEn } from "./clock.js";
import { clamp, formatDuration, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, MIN_SEGMENT_MS, state } from "./state.js";
import { renderWave } from "./waveform.js";

export const PISTA_SELECCION = "Arrastra sobre la barra para seleccionar un tramo";

export function pctOf(ms) {
  return state.durationMs > 0 ? (ms / state.durationMs) * 100 : 0;
}

export function segmentsToDto(list) {
  return list.map((s) => ({ start_ms: s.startMs, end_ms: s.endMs }));
}

export function keptDurationMs() {
  return state.segments.reduce((sum, s) => sum + (s.endMs - s.startMs), 0);
}

// A broadcast position in the loaded file, or null when the file does not hold it.
export function vodALocal(positionMs, vod = state.sourceVod) {
  const covers = Number(vod?.covers_ms) || 0;
  if (!covers) return positionMs;
  const origin = Number(vod?.origin_ms) || 0;
  if (positionMs < origin || positionMs > origin + covers) return null;
  return positionMs - origin;
}

export function formatSegundos(ms) {
  return `${(ms / 1000).toFixed(1).replace(".", ",")} s`;
}

const segundos = (ms) => (ms / 1000).toFixed(1);

function bloque(clase, desde, hasta) {
  const b = document.createElement("div");
  b.className = clase;
  b.style.left = `${pctOf(desde)}%`;
  b.style.width = `${pctOf(hasta - desde)}%`;
  return b;
}

function marcador(m) {
  const vod = state.sourceVod;
  const local = vodALocal(m.position_ms, vod);
  if (local === null) return null;
  const capitulo = (vod.chapters ?? []).find((c) => c.start_ms <= m.position_ms && m.position_ms < c.end_ms);
  const nombre = [m.description || "Marcador del directo", formatDuration(m.position_ms), capitulo?.category]
    .filter(Boolean)
    .join(" · ");
  const b = document.createElement("button");
  b.type = "button";
  b.className = "vod-marker";
  b.style.left = `${pctOf(local)}%`;
  b.title = nombre;
  b.setAttribute("aria-label", nombre);
  b.addEventListener("pointerdown", (e) => e.stopPropagation());
  b.addEventListener("click", () => {
    situarEn(local, false);
    refreshAll();
  });
  return b;
}

export function renderTrack() {
  const paint = el.trackPaint;
  if (!paint) return;
  paint.replaceChildren();
  el.trimTrack.classList.toggle("ready", state.durationMs > 0);
  if (!(state.durationMs > 0)) {
    el.trimReadout.textContent = "recorte —";
    el.restoreBtn.disabled = true;
    renderWave();
    return;
  }
  for (const s of state.segments) paint.append(bloque("kept", s.startMs, s.endMs));
  for (const r of state.muteRanges) {
    const b = bloque("muted-range", r.startMs, r.endMs);
    b.title = `Silenciado ${formatTime(r.startMs)} – ${formatTime(r.endMs)}`;
    paint.append(b);
  }
  for (const m of state.sourceVod?.markers ?? []) {
    const b = marcador(m);
    if (b) paint.append(b);
  }
  renderWave();
  const kept = keptDurationMs();
  const quitado = state.durationMs - kept;
  el.trimReadout.textContent =
    quitado > 0
      ? `${segundos(kept)}s de ${segundos(state.durationMs)}s · ${state.segments.length} tramos`
      : `${segundos(kept)}s completos`;
  el.restoreBtn.disabled = !(quitado > 0 || state.muteRanges.length > 0);
}

function seleccionActiva() {
  const s = state.selection;
  return Boolean(s) && s.endMs - s.startMs >= MIN_SEGMENT_MS;
}

export function renderSelection() {
  const s = state.selection;
  const box = el.selection;
  if (box) {
    box.hidden = !s;
    if (s) {
      box.style.left = `${pctOf(s.startMs)}%`;
      box.style.width = `${pctOf(s.endMs - s.startMs)}%`;
    }
  }
  const activa = seleccionActiva();
  el.cutBtn.disabled = !activa;
  el.muteBtn.disabled = !activa;
  el.selReadout.textContent = activa
    ? `Selección ${formatTime(s.startMs)} – ${formatTime(s.endMs)} (${segundos(s.endMs - s.startMs)}s)`
    : PISTA_SELECCION;
}

export function attachTrackSelection() {
  const bar = el.trimTrack;
  bar.addEventListener("pointerdown", (e) => {
    if (!(state.durationMs > 0)) return;
    e.preventDefault();
    bar.setPointerCapture?.(e.pointerId);
    const caja = bar.getBoundingClientRect();
    const instante = (ev) =>
      Math.round(clamp((ev.clientX - caja.left) / (caja.width || 1), 0, 1) * state.durationMs);
    const ancla = instante(e);
    state.selection = { startMs: ancla, endMs: ancla };
    renderSelection();
    const mover = (ev) => {
      const aqui = instante(ev);
      state.selection = { startMs: Math.min(ancla, aqui), endMs: Math.max(ancla, aqui) };
      renderSelection();
    };
    const soltar = () => {
      bar.removeEventListener("pointermove", mover);
      bar.removeEventListener("pointerup", soltar);
      bar.removeEventListener("pointercancel", soltar);
      const s = state.selection;
      if (s && s.endMs - s.startMs < MIN_SEGMENT_MS) {
        state.selection = null;
        situarEn(s.startMs, false);
        refreshAll();
        renderSelection();
      }
    };
    bar.addEventListener("pointermove", mover);
    bar.addEventListener("pointerup", soltar);
    bar.addEventListener("pointercancel", soltar);
  });
}

export async function cutSelection() {
  const s = state.selection;
  if (!s) return;
  if (!bridge.available) {
    el.selReadout.textContent = "Cortar requiere la aplicación de escritorio.";
    return;
  }
  let r;
  try {
    r = await bridge.invoke("apply_cut", {
      segments: segmentsToDto(state.segments),
      cutStartMs: s.startMs,
      cutEndMs: s.endMs,
    });
  } catch (err) {
    el.selReadout.textContent = String(err);
    return;
  }
  state.segments = r.segments.map((g) => ({ startMs: g.start_ms, endMs: g.end_ms }));
  state.selection = null;
  markDirty();
  renderTrack();
  renderSelection();
  refreshAll();
  if (r.discarded > 0) {
    const restos = r.discarded === 1 ? "un resto" : `${r.discarded} restos`;
    el.selReadout.textContent = `Cortado. Se descartó ${restos} de ${formatSegundos(r.discarded_ms)}: por debajo de medio segundo es un parpadeo, no contenido.`;
  }
}

// Sorted by start and merged in one pass: overlapping or touching ranges
// become one, so that no stretch is silenced twice.
export function fundirRangos(rangos) {
  const orden = [...rangos].sort((a, b) => a.startMs - b.startMs);
  const fuera = [];
  for (const r of orden) {
    const previo = fuera[fuera.length - 1];
    if (previo && r.startMs <= previo.endMs) previo.endMs = Math.max(previo.endMs, r.endMs);
    else fuera.push({ ...r });
  }
  return fuera;
}

export function muteSelection() {
  const s = state.selection;
  if (!s) return;
  state.muteRanges = fundirRangos([...state.muteRanges, { startMs: s.startMs, endMs: s.endMs }]);
  state.selection = null;
  markDirty();
  renderTrack();
  renderSelection();
  panels.muteList();
}

export function restoreAll() {
  state.segments = [{ startMs: 0, endMs: state.durationMs }];
  state.muteRanges = [];
  state.selection = null;
  for (const w of state.transcriptionWords) w.removed = false;
  panels.rebuildCues();
  markDirty();
  panels.transcript();
  renderTrack();
  renderSelection();
  panels.muteList();
  refreshAll();
}

export function wireTrimBar() {
  panels.trimBar = renderTrack;
  panels.trimSelection = renderSelection;
  attachTrackSelection();
  el.cutBtn.addEventListener("click", cutSelection);
  el.muteBtn.addEventListener("click", muteSelection);
  el.restoreBtn.addEventListener("click", restoreAll);
}

// The trim bar: the whole source in source time, with the kept segments,
// the muted ranges, the broadcast's markers and the waveform. The bar keeps
// no rules of its own about segments: cutting is asked of the backend.

import { bridge } from "./bridge.js";
import { renderAll, seekTo } from "./clock.js";
import { clamp, formatDuration, formatTime, plural } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, MIN_SEGMENT_MS, state } from "./state.js";
import { renderWave } from "./waveform.js";

export const SELECTION_TRACK = "Arrastra sobre la barra para seleccionar un tramo";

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
export function vodToLocal(positionMs, vod = state.sourceVod) {
  const covers = Number(vod?.covers_ms) || 0;
  if (!covers) return positionMs;
  const origin = Number(vod?.origin_ms) || 0;
  if (positionMs < origin || positionMs > origin + covers) return null;
  return positionMs - origin;
}

export function formatSeconds(ms) {
  return `${(ms / 1000).toFixed(1).replace(".", ",")} s`;
}

const seconds = (ms) => (ms / 1000).toFixed(1);

function block(cls, fromMs, toMs) {
  const b = document.createElement("div");
  b.className = cls;
  b.style.left = `${pctOf(fromMs)}%`;
  b.style.width = `${pctOf(toMs - fromMs)}%`;
  return b;
}

function marker(m) {
  const vod = state.sourceVod;
  const local = vodToLocal(m.position_ms, vod);
  if (local === null) return null;
  const chapter = (vod.chapters ?? []).find((c) => c.start_ms <= m.position_ms && m.position_ms < c.end_ms);
  const name = [m.description || "Marcador del directo", formatDuration(m.position_ms), chapter?.category]
    .filter(Boolean)
    .join(" · ");
  const b = document.createElement("button");
  b.type = "button";
  b.className = "vod-marker";
  b.style.left = `${pctOf(local)}%`;
  b.title = name;
  b.setAttribute("aria-label", name);
  b.addEventListener("pointerdown", (e) => e.stopPropagation());
  b.addEventListener("click", () => {
    seekTo(local, false);
    renderAll({ montageChanged: true });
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
  for (const s of state.segments) paint.append(block("kept", s.startMs, s.endMs));
  for (const r of state.muteRanges) {
    const b = block("muted-range", r.startMs, r.endMs);
    b.title = `Silenciado ${formatTime(r.startMs)} – ${formatTime(r.endMs)}`;
    paint.append(b);
  }
  for (const m of state.sourceVod?.markers ?? []) {
    const b = marker(m);
    if (b) paint.append(b);
  }
  renderWave();
  const kept = keptDurationMs();
  const removed = state.durationMs - kept;
  el.trimReadout.textContent =
    removed > 0
      ? `${seconds(kept)}s de ${seconds(state.durationMs)}s · ${plural(state.segments.length, "tramo", "tramos")}`
      : `${seconds(kept)}s completos`;
  el.restoreBtn.disabled = !(removed > 0 || state.muteRanges.length > 0);
}

function activeSelection() {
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
  const active = activeSelection();
  el.cutBtn.disabled = !active;
  el.muteBtn.disabled = !active;
  el.selReadout.textContent = active
    ? `Selección ${formatTime(s.startMs)} – ${formatTime(s.endMs)} (${seconds(s.endMs - s.startMs)}s)`
    : SELECTION_TRACK;
}

export function attachTrackSelection() {
  const bar = el.trimTrack;
  bar.addEventListener("pointerdown", (e) => {
    if (!(state.durationMs > 0)) return;
    e.preventDefault();
    bar.setPointerCapture?.(e.pointerId);
    const bounds = bar.getBoundingClientRect();
    const instant = (ev) =>
      Math.round(clamp((ev.clientX - bounds.left) / (bounds.width || 1), 0, 1) * state.durationMs);
    const anchor = instant(e);
    state.selection = { startMs: anchor, endMs: anchor };
    renderSelection();
    const onMove = (ev) => {
      const here = instant(ev);
      state.selection = { startMs: Math.min(anchor, here), endMs: Math.max(anchor, here) };
      renderSelection();
    };
    const onRelease = () => {
      bar.removeEventListener("pointermove", onMove);
      bar.removeEventListener("pointerup", onRelease);
      bar.removeEventListener("pointercancel", onRelease);
      const s = state.selection;
      if (s && s.endMs - s.startMs < MIN_SEGMENT_MS) {
        state.selection = null;
        seekTo(s.startMs, false);
        renderAll({ montageChanged: true });
        renderSelection();
      }
    };
    bar.addEventListener("pointermove", onMove);
    bar.addEventListener("pointerup", onRelease);
    bar.addEventListener("pointercancel", onRelease);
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
  renderAll({ montageChanged: true });
  if (r.discarded > 0) {
    const rest = r.discarded === 1 ? "un resto" : `${r.discarded} restos`;
    el.selReadout.textContent = `Cortado. Se descartó ${rest} de ${formatSeconds(r.discarded_ms)}: por debajo de medio segundo es un parpadeo, no contenido.`;
  }
}

// Sorted by start and merged in one pass: overlapping or touching ranges
// become one, so that no stretch is silenced twice.
export function mergeRanges(ranges) {
  const order = [...ranges].sort((a, b) => a.startMs - b.startMs);
  const out = [];
  for (const r of order) {
    const previous = out[out.length - 1];
    if (previous && r.startMs <= previous.endMs) previous.endMs = Math.max(previous.endMs, r.endMs);
    else out.push({ ...r });
  }
  return out;
}

export function muteSelection() {
  const s = state.selection;
  if (!s) return;
  state.muteRanges = mergeRanges([...state.muteRanges, { startMs: s.startMs, endMs: s.endMs }]);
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
  renderAll({ montageChanged: true });
}

export function wireTrimBar() {
  panels.trimBar = renderTrack;
  panels.trimSelection = renderSelection;
  attachTrackSelection();
  el.cutBtn.addEventListener("click", cutSelection);
  el.muteBtn.addEventListener("click", muteSelection);
  el.restoreBtn.addEventListener("click", restoreAll);
}

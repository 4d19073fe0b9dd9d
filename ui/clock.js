// The montage clock. The single video element carries the material's clock
// (seconds of the source file); the montage clock (seconds of the timeline)
// governs everything drawn. The translation between the two lives here.

import { clamp, formatTime } from "./format.js";
import { panels } from "./panels.js";
import { drawComposition, drawPlaying } from "./preview.js";
import { el, state, VELOCIDAD_MAX, VELOCIDAD_MIN } from "./state.js";

const ahora = () => globalThis.performance.now();
const SEEK_TOLERANCIA_S = 0.02;

let rafId = null;

export function velocidadDe(item) {
  const v = Number(item?.speed);
  if (!Number.isFinite(v) || v <= 0) return 1;
  return clamp(v, VELOCIDAD_MIN, VELOCIDAD_MAX);
}

// The video item that drives the player at a montage instant: the lowest
// visible track wins, the others draw their own region of the same frame.
export function conductorEn(tMs, project = state.project) {
  for (const track of project?.tracks ?? []) {
    if (track.visible === false) continue;
    for (const item of track.items) {
      if (item.kind?.type !== "video") continue;
      if (item.start_ms <= tMs && tMs < item.start_ms + item.duration_ms) return item;
    }
  }
  return null;
}

// Runs of the montage: stretches in which the material advances without a
// jump at a fixed rate. Pure: from the project, the kept ranges and the duration.
export function construirTramos(project, segments, durationMs) {
  const runs = [];
  if (!project || !durationMs) return runs;
  const kept = segments.length ? segments : [{ startMs: 0, endMs: durationMs }];
  const cortes = [];
  for (const track of project.tracks) {
    for (const item of track.items) cortes.push(item.start_ms, item.start_ms + item.duration_ms);
  }
  for (const range of kept) {
    const puntos = [range.startMs, range.endMs];
    for (const c of cortes) if (c > range.startMs && c < range.endMs) puntos.push(c);
    puntos.sort((a, b) => a - b);
    for (let i = 0; i + 1 < puntos.length; i += 1) {
      const from = puntos[i];
      const to = puntos[i + 1];
      if (to - from < 1) continue;
      const conductor = conductorEn(from, project);
      const rate = conductor ? velocidadDe(conductor) : 1;
      const srcStart = conductor ? conductor.kind.source_in_ms + Math.round((from - conductor.start_ms) * rate) : null;
      const srcEnd = conductor ? srcStart + Math.round((to - from) * rate) : null;
      const prev = runs[runs.length - 1];
      const contiguo =
        prev &&
        prev.tEnd === from &&
        prev.rate === rate &&
        ((prev.srcEnd === null && srcStart === null) ||
          (prev.srcEnd !== null && srcStart !== null && Math.abs(prev.srcEnd - srcStart) <= 1));
      if (contiguo) {
        prev.tEnd = to;
        prev.srcEnd = srcEnd;
      } else {
        runs.push({ tStart: from, tEnd: to, rate, srcStart, srcEnd });
      }
    }
  }
  return runs;
}

export function repartirTramos() {
  const c = state.clock;
  const antes = c.tMs;
  c.runs = construirTramos(state.project, state.segments, state.durationMs);
  c.totalMs = c.runs.reduce((sum, r) => sum + (r.tEnd - r.tStart), 0);
  if (!c.runs.length) {
    c.tMs = 0;
    c.runIndex = -1;
    return;
  }
  situarEn(antes, false);
}

export function tramoEn(tMs, runs = state.clock.runs) {
  const i = runs.findIndex((r) => r.tEnd > tMs);
  return i >= 0 ? i : runs.length - 1;
}

// The only code that sets the player's currentTime and playbackRate.
export function situarEn(tMs, mantenerReproduccion = true) {
  const c = state.clock;
  const video = el.preview;
  if (!c.runs.length) {
    c.tMs = 0;
    c.runIndex = -1;
    return;
  }
  const t = clamp(tMs, 0, c.runs[c.runs.length - 1].tEnd);
  const index = tramoEn(t);
  const run = c.runs[index];
  const dentro = clamp(t, run.tStart, run.tEnd) - run.tStart;
  c.runIndex = index;
  c.tMs = run.tStart + dentro;
  c.wallAnchor = ahora();
  if (!video) return;
  if (run.srcStart === null) {
    if (!video.paused) video.pause();
    return;
  }
  if (video.playbackRate !== run.rate) video.playbackRate = run.rate;
  const destino = (run.srcStart + dentro * run.rate) / 1000;
  if (Math.abs(video.currentTime - destino) > SEEK_TOLERANCIA_S) video.currentTime = destino;
  if (mantenerReproduccion && c.playing && video.paused) {
    const p = video.play();
    if (p && typeof p.catch === "function") p.catch(() => {});
  }
}

export function avanzarReloj() {
  const c = state.clock;
  const run = c.runs[c.runIndex];
  if (!run) return;
  const video = el.preview;
  if (run.srcStart === null) {
    if (c.playing) {
      const t = ahora();
      c.tMs += t - c.wallAnchor;
      c.wallAnchor = t;
    }
  } else if (video && !video.seeking) {
    c.tMs = run.tStart + (video.currentTime * 1000 - run.srcStart) / run.rate;
  }
  if (c.tMs < run.tEnd) {
    c.tMs = Math.max(c.tMs, run.tStart);
    return;
  }
  if (c.runIndex + 1 < c.runs.length) {
    situarEn(c.runs[c.runIndex + 1].tStart);
  } else if (state.loop) {
    situarEn(c.runs[0].tStart);
  } else {
    c.tMs = run.tEnd;
    pararReproduccion();
  }
}

export function relojMs() {
  return Math.round(state.clock.tMs);
}

// Montage time to final-video time: the cut gaps removed.
export function aTiempoFinal(tMs, segments = state.segments) {
  if (!segments.length) return Math.max(0, tMs);
  let total = 0;
  for (const s of segments) {
    if (s.startMs > tMs) break;
    total += Math.min(tMs, s.endMs) - s.startMs;
  }
  return Math.max(0, total);
}

export function duracionFinalMs() {
  if (state.clock.totalMs) return state.clock.totalMs;
  return state.segments.reduce((sum, s) => sum + (s.endMs - s.startMs), 0);
}

export function arrancarBucle() {
  pararBucle();
  const paso = () => {
    rafId = null;
    avanzarReloj();
    refrescarVista();
    if (state.clock.playing) rafId = globalThis.requestAnimationFrame(paso);
  };
  rafId = globalThis.requestAnimationFrame(paso);
}

export function pararBucle() {
  if (rafId !== null) globalThis.cancelAnimationFrame(rafId);
  rafId = null;
}

let idsEnPantalla = "";

export function refrescarVista() {
  const t = relojMs();
  panels.timelinePlayhead(t);
  if (el.timecode) {
    el.timecode.textContent = `${formatTime(aTiempoFinal(t))} / ${formatTime(duracionFinalMs())}`;
  }
  if (state.durationMs) {
    const fraccion = clamp(t / state.durationMs, 0, 1);
    if (el.trimPlayhead) el.trimPlayhead.style.left = `${fraccion * 100}%`;
    panels.trimPlayhead(fraccion);
  }
  panels.deriveLayers();
  const ids = state.layers.map((l) => l.id).join("\u0000");
  if (ids !== idsEnPantalla) {
    idsEnPantalla = ids;
    panels.layerList();
    panels.boxes();
    panels.sizeControls();
  }
  panels.captionPreview(t);
  panels.transcriptPlayhead(t);
  if (state.stage === "result") {
    if (state.clock.playing) drawPlaying();
    else drawComposition();
  }
}

export function videoCargado() {
  return Boolean(state.sourcePath || el.sourceWrap?.classList.contains("loaded")) && state.durationMs > 0;
}

export function renderTransportState() {
  if (!el.playBtn) return;
  const cargado = videoCargado();
  const reproduciendo = cargado && state.clock.playing;
  el.stopBtn.disabled = !cargado;
  el.playBtn.setAttribute("aria-pressed", String(reproduciendo));
  el.pauseBtn.setAttribute("aria-pressed", String(cargado && !reproduciendo));
  el.loopBtn.setAttribute("aria-pressed", String(state.loop));
}

export function toggleLoop() {
  state.loop = !state.loop;
  if (el.loopBtn) el.loopBtn.textContent = state.loop ? "Dejar de repetir" : "Reproducir en bucle";
  renderTransportState();
}

export function arrancarReproduccion() {
  if (!videoCargado() || !state.clock.runs.length) return;
  state.clock.playing = true;
  situarEn(state.clock.tMs);
  arrancarBucle();
  renderTransportState();
}

export function pararReproduccion() {
  state.clock.playing = false;
  el.preview?.pause();
  pararBucle();
  refrescarVista();
  renderTransportState();
}

export function pararYVolver() {
  state.clock.playing = false;
  el.preview?.pause();
  pararBucle();
  situarEn(0, false);
  refrescarVista();
  renderTransportState();
}

// After any change of the montage or the cuts.
export function refreshAll() {
  repartirTramos();
  panels.deriveLayers();
  panels.layerList();
  panels.boxes();
  panels.sizeControls();
  refrescarVista();
}

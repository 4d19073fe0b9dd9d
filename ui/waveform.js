// The sound's envelope behind the trim bar. It is an aid while cutting,
// never a requirement: any failure leaves the bar without it, silently.

import { bridge } from "./bridge.js";
import { clamp } from "./format.js";
import { el, state } from "./state.js";

export function waveBars() {
  const width = el.trimTrack?.clientWidth || 900;
  return clamp(Math.round(width * 2), 200, 4000);
}

export function renderWave() {
  const canvas = el.trackWave;
  if (!canvas || !el.trimTrack) return;
  const ratio = globalThis.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(el.trimTrack.clientWidth * ratio));
  canvas.height = Math.max(1, Math.round(el.trimTrack.clientHeight * ratio));
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const peaks = state.waveform;
  const n = peaks.length;
  if (!n) return;
  const color = getComputedStyle(document.documentElement).getPropertyValue("--muted").trim() || "#8b9c9c";
  ctx.fillStyle = color;
  ctx.globalAlpha = 0.55;
  const half = canvas.height / 2;
  for (let x = 0; x < canvas.width; x += 1) {
    const peak = Number(peaks[Math.min(n - 1, Math.floor((x / canvas.width) * n))]) || 0;
    const h = Math.max(1, peak * (half - 1));
    ctx.fillRect(x, half - h, 1, 2 * h);
  }
  ctx.globalAlpha = 1;
}

// Started, not awaited: the bucket count is fixed now, later resizes only redraw.
export async function loadWaveform() {
  state.waveform = [];
  renderWave();
  if (!bridge.available || !state.sourcePath) return;
  const path = state.sourcePath;
  let peaks;
  try {
    peaks = await bridge.invoke("waveform_peaks", { path, buckets: waveBars() });
  } catch {
    peaks = [];
  }
  // A clip opened meanwhile keeps its own envelope.
  if (state.sourcePath !== path) return;
  state.waveform = Array.isArray(peaks) ? peaks : [];
  renderWave();
}

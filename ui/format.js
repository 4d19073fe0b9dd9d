// Formatting and small numeric helpers shared by every panel.

// What the user reads of a rejected call: the backend's own sentence. The
// dispatcher's texts about malformed arguments or unknown commands are
// faults of the page, written for the console, not for the user.
export function userMessage(err, fallback) {
  const text = String(err?.message ?? err);
  if (/^invalid args `|^Command \S+ not found$/.test(text)) {
    console.warn(text);
    return fallback;
  }
  return text;
}

export function clamp(value, min, max) {
  return Math.min(Math.max(value, min), max);
}

const pad2 = (n) => String(n).padStart(2, "0");

// m:ss of the whole seconds; negative counts as 0, minutes unbounded.
export function formatTime(ms) {
  const s = Math.floor(Math.max(0, Number(ms) || 0) / 1000);
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

// h:mm:ss, or m:ss under an hour, of ms rounded to whole seconds.
export function formatDuration(ms) {
  const s = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return "—";
  let i = 0;
  let v = n;
  while (v >= 1024 && i < UNITS.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${i >= 3 ? v.toFixed(1) : Math.round(v)} ${UNITS[i]}`;
}

const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => HTML_ENTITIES[c]);
}

// A rectangle held inside a W×H space: sizes rounded to [1, W] × [1, H],
// then the corner rounded so that the whole rectangle stays inside.
export function clampRect(rect, W, H) {
  const width = clamp(Math.round(rect.width), 1, W);
  const height = clamp(Math.round(rect.height), 1, H);
  return {
    x: clamp(Math.round(rect.x), 0, W - width),
    y: clamp(Math.round(rect.y), 0, H - height),
    width,
    height,
  };
}

// The file name of a path, after its last slash or backslash.
export function fileName(path) {
  return String(path ?? "").split(/[\\/]/).pop();
}

// "1 tramo", "3 tramos".
export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

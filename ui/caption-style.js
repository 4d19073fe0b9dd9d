// The caption rhythm and the caption style: their controls, their remembered
// values and the style variables the caption preview is drawn with. The
// style record is the one the export sends, so preview and MP4 never differ.

import { bridge } from "./bridge.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { forget, recall, remember } from "./prefs.js";
import { el, state } from "./state.js";

export const DEFAULT_RHYTHM = Object.freeze({
  max_words: 4,
  max_chars: 28,
  gap_break_ms: 350,
  max_duration_ms: 2500,
  min_duration_ms: 700,
});

export const STYLE_KEY = "corvanta.caption-style.v1";
export const RHYTHM_KEY = "corvanta.caption-grouping.v1";

export const CAPTION_CANVAS_H = 1920;
// The burned-in renderer draws a given size smaller than the web view does;
// this is the height ratio measured on the export at size 96, for when the
// font's own measure below cannot be taken.
export const CAPTION_SIZE_AT_96 = 0.0379;

// The burned-in renderer gives a font's cell (ascent plus descent), not its
// em, the style's size, so the smaller size it draws depends on the font.
// The cell per em of the font the page really shows for that family and
// weight (its fallback when the family is not installed), or null.
let measuring = null;
export function cellPerEm(family, weight) {
  try {
    measuring ??= document.createElement("canvas").getContext("2d");
    measuring.font = `${weight} 100px ${JSON.stringify(String(family))}, sans-serif`;
    const m = measuring.measureText("H");
    const cell = m.fontBoundingBoxAscent + m.fontBoundingBoxDescent;
    return cell > 0 ? cell / 100 : null;
  } catch {
    return null;
  }
}

export function rgbToHex(value) {
  return `#${((Number(value) >>> 0) & 0xffffff).toString(16).padStart(6, "0")}`;
}

export function hexToRgb(hex) {
  return (parseInt(String(hex).replace(/^#/, ""), 16) & 0xffffff) >>> 0;
}

const RHYTHM_CONTROLS = [
  ["capMaxWords", "max_words"],
  ["capMaxChars", "max_chars"],
  ["capGapBreak", "gap_break_ms"],
  ["capMaxDur", "max_duration_ms"],
  ["capMinDur", "min_duration_ms"],
];

function showValue(id, shown) {
  if (el[id]) el[id].value = String(shown);
  if (el[`${id}Out`]) el[`${id}Out`].textContent = String(shown);
}

export function loadCaptionGrouping() {
  const rhythm = { ...DEFAULT_RHYTHM };
  const saved = recall(RHYTHM_KEY);
  if (saved && typeof saved === "object") {
    for (const k of Object.keys(DEFAULT_RHYTHM)) if (typeof saved[k] === "number") rhythm[k] = saved[k];
  }
  state.captionGrouping = rhythm;
  renderCaptionGrouping();
}

export function renderCaptionGrouping() {
  const rhythm = state.captionGrouping;
  if (!rhythm) return;
  for (const [id, field] of RHYTHM_CONTROLS) showValue(id, rhythm[field]);
}

export function readCaptionGrouping() {
  const rhythm = {};
  for (const [id, field] of RHYTHM_CONTROLS) rhythm[field] = Number(el[id].value);
  // The core clamps too, but the slider must never show a value that is not applied.
  rhythm.min_duration_ms = Math.min(rhythm.min_duration_ms, rhythm.max_duration_ms);
  state.captionGrouping = rhythm;
  renderCaptionGrouping();
  remember(RHYTHM_KEY, rhythm);
  markDirty();
  panels.rebuildCues();
}

export function resetCaptionGrouping() {
  forget(RHYTHM_KEY);
  state.captionGrouping = { ...DEFAULT_RHYTHM };
  renderCaptionGrouping();
  markDirty();
  panels.rebuildCues();
}

export function readSavedCaptionStyle() {
  const saved = recall(STYLE_KEY);
  return saved && typeof saved === "object" && !Array.isArray(saved) ? saved : null;
}

export function writeCaptionStyle() {
  if (state.captionStyle) remember(STYLE_KEY, state.captionStyle);
}

export function forgetCaptionStyle() {
  forget(STYLE_KEY);
}

// The core's default under the remembered choices, key by key: only the
// default's keys count, so a field the core dropped never comes back.
export async function loadCaptionStyle() {
  if (state.captionStyle || !bridge.available) return;
  let fallback;
  try {
    fallback = await bridge.invoke("caption_style_default");
  } catch (err) {
    console.warn("caption_style_default:", err);
    return;
  }
  // An opened project may have brought its own style meanwhile.
  if (state.captionStyle || !fallback || typeof fallback !== "object") return;
  const saved = readSavedCaptionStyle() ?? {};
  const setStyle = { ...fallback };
  for (const k of Object.keys(fallback)) if (saved[k] !== undefined) setStyle[k] = saved[k];
  state.captionStyle = setStyle;
  renderCaptionStyle();
  renderCaptionFonts();
}

export function renderCaptionStyle() {
  const s = state.captionStyle;
  if (!s) return;
  showValue("capSize", s.font_size);
  showValue("capOutlineW", s.outline_width);
  showValue("capBottom", s.margin_bottom);
  el.capColor.value = rgbToHex(s.color_rgb);
  el.capHighlight.value = rgbToHex(s.highlight_rgb);
  el.capOutline.value = rgbToHex(s.outline_rgb);
  el.capBold.checked = Boolean(s.bold);
  el.capUpper.checked = Boolean(s.uppercase);
  if (el.capFont.value !== s.font_name) {
    if (![...el.capFont.options].some((o) => o.value === s.font_name)) renderCaptionFonts();
    else el.capFont.value = s.font_name;
  }
  const root = document.documentElement.style;
  const size = Number(s.font_size) || 0;
  root.setProperty("--cap-font", JSON.stringify(String(s.font_name)));
  const cell = cellPerEm(s.font_name, s.bold ? 700 : 400);
  root.setProperty("--cap-ratio", String(cell ? size / CAPTION_CANVAS_H / cell : (CAPTION_SIZE_AT_96 * size) / 96));
  // Lines follow one another by the cell there too.
  if (cell) root.setProperty("--cap-line", String(cell));
  root.setProperty("--cap-weight", s.bold ? "700" : "400");
  root.setProperty("--cap-transform", s.uppercase ? "uppercase" : "none");
  root.setProperty("--cap-color", rgbToHex(s.color_rgb));
  root.setProperty("--cap-highlight", rgbToHex(s.highlight_rgb));
  root.setProperty("--cap-outline", rgbToHex(s.outline_rgb));
  root.setProperty("--cap-outline-em", `${size ? Number(s.outline_width) / size : 0}em`);
  root.setProperty("--cap-bottom", `${(Number(s.margin_bottom) / CAPTION_CANVAS_H) * 100}%`);
}

export function readCaptionStyle() {
  const current = state.captionStyle;
  if (!current) return;
  state.captionStyle = {
    ...current,
    font_name: el.capFont.value || current.font_name,
    font_size: Number(el.capSize.value),
    color_rgb: hexToRgb(el.capColor.value),
    highlight_rgb: hexToRgb(el.capHighlight.value),
    outline_rgb: hexToRgb(el.capOutline.value),
    outline_width: Number(el.capOutlineW.value),
    margin_bottom: Number(el.capBottom.value),
    bold: el.capBold.checked,
    uppercase: el.capUpper.checked,
  };
  renderCaptionStyle();
  writeCaptionStyle();
  markDirty();
}

export async function resetCaptionStyle() {
  // Forgotten first: the load would lay it over the default again.
  forgetCaptionStyle();
  state.captionStyle = null;
  await loadCaptionStyle();
  renderCaptionFonts();
  markDirty();
}

export function renderCaptionFonts() {
  const select = el.capFont;
  if (!select) return;
  const current = state.captionStyle?.font_name;
  const names = new Set((state.fonts ?? []).map((f) => (typeof f === "string" ? f : f?.name)).filter(Boolean));
  if (current) names.add(current);
  const list = [...names].sort((a, b) => a.localeCompare(b));
  select.replaceChildren(
    ...list.map((n) => {
      const o = document.createElement("option");
      o.value = n;
      o.textContent = n;
      return o;
    }),
  );
  if (current) select.value = current;
}

export function wireCaptionStyle() {
  for (const [id] of RHYTHM_CONTROLS) el[id].addEventListener("input", readCaptionGrouping);
  el.capRhythmReset.addEventListener("click", resetCaptionGrouping);
  for (const id of ["capSize", "capColor", "capHighlight", "capOutline", "capOutlineW", "capBottom"]) {
    el[id].addEventListener("input", readCaptionStyle);
  }
  for (const id of ["capFont", "capBold", "capUpper"]) el[id].addEventListener("change", readCaptionStyle);
  el.capReset.addEventListener("click", resetCaptionStyle);
  panels.rhythmControls = renderCaptionGrouping;
  panels.styleControls = renderCaptionStyle;
  panels.captionFonts = renderCaptionFonts;
}

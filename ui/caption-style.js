// The caption rhythm and the caption style: their controls, their remembered
// values and the style variables the caption preview is drawn with. The
// style record is the one the export sends, so preview and MP4 never differ.

import { bridge } from "./bridge.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { olvidar, recordado, recordar } from "./prefs.js";
import { el, state } from "./state.js";

export const RITMO_DE_PARTIDA = Object.freeze({
  max_words: 4,
  max_chars: 28,
  gap_break_ms: 350,
  max_duration_ms: 2500,
  min_duration_ms: 700,
});

export const CLAVE_ESTILO = "corvanta.caption-style.v1";
export const CLAVE_RITMO = "corvanta.caption-grouping.v1";

export const CAPTION_CANVAS_H = 1920;
// The burned-in renderer draws a given size smaller than the web view does;
// this is the height ratio measured on the export at size 96.
export const CAPTION_SIZE_AT_96 = 0.0379;

export function rgbToHex(value) {
  return `#${((Number(value) >>> 0) & 0xffffff).toString(16).padStart(6, "0")}`;
}

export function hexToRgb(hex) {
  return (parseInt(String(hex).replace(/^#/, ""), 16) & 0xffffff) >>> 0;
}

const CONTROLES_RITMO = [
  ["capMaxWords", "max_words"],
  ["capMaxChars", "max_chars"],
  ["capGapBreak", "gap_break_ms"],
  ["capMaxDur", "max_duration_ms"],
  ["capMinDur", "min_duration_ms"],
];

function mostrarValor(id, valor) {
  if (el[id]) el[id].value = String(valor);
  if (el[`${id}Out`]) el[`${id}Out`].textContent = String(valor);
}

export function loadCaptionGrouping() {
  const ritmo = { ...RITMO_DE_PARTIDA };
  const guardado = recordado(CLAVE_RITMO);
  if (guardado && typeof guardado === "object") {
    for (const k of Object.keys(RITMO_DE_PARTIDA)) if (typeof guardado[k] === "number") ritmo[k] = guardado[k];
  }
  state.captionGrouping = ritmo;
  renderCaptionGrouping();
}

export function renderCaptionGrouping() {
  const ritmo = state.captionGrouping;
  if (!ritmo) return;
  for (const [id, campo] of CONTROLES_RITMO) mostrarValor(id, ritmo[campo]);
}

export function readCaptionGrouping() {
  const ritmo = {};
  for (const [id, campo] of CONTROLES_RITMO) ritmo[campo] = Number(el[id].value);
  // The core clamps too, but the slider must never show a value that is not applied.
  ritmo.min_duration_ms = Math.min(ritmo.min_duration_ms, ritmo.max_duration_ms);
  state.captionGrouping = ritmo;
  renderCaptionGrouping();
  recordar(CLAVE_RITMO, ritmo);
  markDirty();
  panels.rebuildCues();
}

export function resetCaptionGrouping() {
  olvidar(CLAVE_RITMO);
  state.captionGrouping = { ...RITMO_DE_PARTIDA };
  renderCaptionGrouping();
  markDirty();
  panels.rebuildCues();
}

export function readSavedCaptionStyle() {
  const guardado = recordado(CLAVE_ESTILO);
  return guardado && typeof guardado === "object" && !Array.isArray(guardado) ? guardado : null;
}

export function writeCaptionStyle() {
  if (state.captionStyle) recordar(CLAVE_ESTILO, state.captionStyle);
}

export function forgetCaptionStyle() {
  olvidar(CLAVE_ESTILO);
}

// The core's default under the remembered choices, key by key: only the
// default's keys count, so a field the core dropped never comes back.
export async function loadCaptionStyle() {
  if (state.captionStyle || !bridge.available) return;
  let porDefecto;
  try {
    porDefecto = await bridge.invoke("caption_style_default");
  } catch (err) {
    console.warn("caption_style_default:", err);
    return;
  }
  // An opened project may have brought its own style meanwhile.
  if (state.captionStyle || !porDefecto || typeof porDefecto !== "object") return;
  const guardado = readSavedCaptionStyle() ?? {};
  const estilo = { ...porDefecto };
  for (const k of Object.keys(porDefecto)) if (guardado[k] !== undefined) estilo[k] = guardado[k];
  state.captionStyle = estilo;
  renderCaptionStyle();
  renderCaptionFonts();
}

export function renderCaptionStyle() {
  const s = state.captionStyle;
  if (!s) return;
  mostrarValor("capSize", s.font_size);
  mostrarValor("capOutlineW", s.outline_width);
  mostrarValor("capBottom", s.margin_bottom);
  el.capColor.value = rgbToHex(s.color_rgb);
  el.capHighlight.value = rgbToHex(s.highlight_rgb);
  el.capOutline.value = rgbToHex(s.outline_rgb);
  el.capBold.checked = Boolean(s.bold);
  el.capUpper.checked = Boolean(s.uppercase);
  if (el.capFont.value !== s.font_name) {
    if (![...el.capFont.options].some((o) => o.value === s.font_name)) renderCaptionFonts();
    else el.capFont.value = s.font_name;
  }
  const raiz = document.documentElement.style;
  const size = Number(s.font_size) || 0;
  raiz.setProperty("--cap-font", JSON.stringify(String(s.font_name)));
  raiz.setProperty("--cap-ratio", String((CAPTION_SIZE_AT_96 * size) / 96));
  raiz.setProperty("--cap-weight", s.bold ? "700" : "400");
  raiz.setProperty("--cap-transform", s.uppercase ? "uppercase" : "none");
  raiz.setProperty("--cap-color", rgbToHex(s.color_rgb));
  raiz.setProperty("--cap-highlight", rgbToHex(s.highlight_rgb));
  raiz.setProperty("--cap-outline", rgbToHex(s.outline_rgb));
  raiz.setProperty("--cap-outline-em", `${size ? Number(s.outline_width) / size : 0}em`);
  raiz.setProperty("--cap-bottom", `${(Number(s.margin_bottom) / CAPTION_CANVAS_H) * 100}%`);
}

export function readCaptionStyle() {
  const actual = state.captionStyle;
  if (!actual) return;
  state.captionStyle = {
    ...actual,
    font_name: el.capFont.value || actual.font_name,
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
  const actual = state.captionStyle?.font_name;
  const nombres = new Set((state.fonts ?? []).map((f) => (typeof f === "string" ? f : f?.name)).filter(Boolean));
  if (actual) nombres.add(actual);
  const lista = [...nombres].sort((a, b) => a.localeCompare(b));
  select.replaceChildren(
    ...lista.map((n) => {
      const o = document.createElement("option");
      o.value = n;
      o.textContent = n;
      return o;
    }),
  );
  if (actual) select.value = actual;
}

export function wireCaptionStyle() {
  for (const [id] of CONTROLES_RITMO) el[id].addEventListener("input", readCaptionGrouping);
  el.capRhythmReset.addEventListener("click", resetCaptionGrouping);
  for (const id of ["capSize", "capColor", "capHighlight", "capOutline", "capOutlineW", "capBottom"]) {
    el[id].addEventListener("input", readCaptionStyle);
  }
  for (const id of ["capFont", "capBold", "capUpper"]) el[id].addEventListener("change", readCaptionStyle);
  el.capReset.addEventListener("click", resetCaptionStyle);
  panels.rhythmControls = renderCaptionGrouping;
  panels.styleControls = renderCaptionStyle;
}

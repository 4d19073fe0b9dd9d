// Layout templates of the framing panel: the built-in ones from the
// backend and the user's own layouts kept in this machine's storage.

import { bridge } from "./bridge.js";
import { renderAll } from "./clock.js";
import { clamp } from "./format.js";
import { markDirty } from "./history.js";
import { currentSelection } from "./model.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";

export const CUSTOM_LAYOUTS_KEY = "corvanta.custom-layouts.v1";
const PREFIX = "custom:";

export function readCustomLayouts() {
  try {
    const list = JSON.parse(localStorage.getItem(CUSTOM_LAYOUTS_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((l) => l?.id && l?.name && l?.tracks) : [];
  } catch (err) {
    console.warn(`no se pudo leer ${CUSTOM_LAYOUTS_KEY}:`, err);
    return [];
  }
}

export function writeCustomLayouts(list) {
  localStorage.setItem(CUSTOM_LAYOUTS_KEY, JSON.stringify(list));
}

function showNote(message, error = false) {
  el.templateNote.textContent = message;
  el.templateNote.classList.toggle("error", error);
}

export function renderTemplateOptions(selected) {
  const select = el.templateSelect;
  const group = (label, rows) => {
    const g = document.createElement("optgroup");
    g.label = label;
    for (const [value, text] of rows) {
      const o = document.createElement("option");
      o.value = value;
      o.textContent = text;
      g.append(o);
    }
    return g;
  };
  const groups = [group("Incluidos", state.templates.map((t) => [t.id, t.name]))];
  if (state.customLayouts.length) {
    groups.push(group("Mis layouts", state.customLayouts.map((l) => [PREFIX + l.id, l.name])));
  }
  select.replaceChildren(...groups);
  if (selected !== undefined) select.value = selected;
  select.disabled = false;
  renderTemplateNote();
}

export async function loadTemplates() {
  if (!bridge.available) return;
  try {
    state.templates = await bridge.invoke("list_templates");
  } catch (err) {
    console.warn("list_templates:", err);
    return;
  }
  state.customLayouts = readCustomLayouts();
  renderTemplateOptions();
}

function chosenLayout() {
  const v = el.templateSelect.value;
  return v.startsWith(PREFIX) ? (state.customLayouts.find((l) => PREFIX + l.id === v) ?? null) : undefined;
}

export function renderTemplateNote() {
  const v = el.templateSelect.value;
  if (v.startsWith(PREFIX)) {
    const l = chosenLayout();
    el.deleteLayoutBtn.disabled = !l;
    showNote(l ? `Layout personalizado «${l.name}». Aplicarlo reemplazará el montaje actual.` : "Ese layout personalizado ya no existe.");
    return;
  }
  el.deleteLayoutBtn.disabled = true;
  const t = state.templates.find((x) => x.id === v);
  if (!t) return;
  let extra = "";
  if (t.webcams_needed > 0) {
    extra = t.webcams_needed > state.webcams.length ? " Buscará la webcam al aplicarla." : " Usará la webcam ya detectada.";
  }
  showNote(t.summary + extra);
}

export function layoutScale(saved, current) {
  const g = Number(saved);
  const a = Number(current);
  return Number.isFinite(g) && g > 0 && Number.isFinite(a) && a > 0 ? a / g : 1;
}

const isNumber = (v) => typeof v === "number" && Number.isFinite(v);

export function scaleRect(r, x, y, W, H) {
  const width = clamp(Math.round((isNumber(r?.width) ? r.width : W) * x), 1, W);
  const height = clamp(Math.round((isNumber(r?.height) ? r.height : H) * y), 1, H);
  return {
    x: clamp(Math.round((isNumber(r?.x) ? r.x : 0) * x), 0, W - width),
    y: clamp(Math.round((isNumber(r?.y) ? r.y : 0) * y), 0, H - height),
    width,
    height,
  };
}

export function applyCustomLayout(layout) {
  const sx = layoutScale(layout.source_width, state.sourceWidth);
  const sy = layoutScale(layout.source_height, state.sourceHeight);
  const dx = layoutScale(layout.output_width, OUTPUT.width);
  const dy = layoutScale(layout.output_height, OUTPUT.height);
  const sw = Number(layout.source_width) > 0 ? layout.source_width : state.sourceWidth;
  const sh = Number(layout.source_height) > 0 ? layout.source_height : state.sourceHeight;
  const ow = Number(layout.output_width) > 0 ? layout.output_width : OUTPUT.width;
  const oh = Number(layout.output_height) > 0 ? layout.output_height : OUTPUT.height;
  state.project = {
    tracks: layout.tracks.map((t) => ({
      visible: t.visible !== false,
      items: t.items.map((item) => ({
        ...structuredClone(item),
        start_ms: 0,
        duration_ms: state.durationMs,
        speed: 1,
        kind: { type: "video", source_id: "principal", source_in_ms: 0 },
        source_rect: scaleRect(item.source_rect ?? { x: 0, y: 0, width: sw, height: sh }, sx, sy, state.sourceWidth, state.sourceHeight),
        dest: scaleRect(item.dest ?? { x: 0, y: 0, width: ow, height: oh }, dx, dy, OUTPUT.width, OUTPUT.height),
      })),
    })),
  };
}

function redrawMontage() {
  const before = currentSelection();
  state.selectedId = null;
  state.alsoSelected = [];
  markDirty({ selectedBefore: before });
  panels.timeline();
  panels.boxes();
  renderAll({ montageChanged: true });
}

export async function applyTemplate() {
  if (!bridge.available || !(state.durationMs > 0)) return;
  const v = el.templateSelect.value;
  if (v.startsWith(PREFIX)) {
    const l = chosenLayout();
    if (!l) return;
    applyCustomLayout(l);
    redrawMontage();
    showNote(`Layout «${l.name}» aplicado.`);
    return;
  }
  const t = state.templates.find((x) => x.id === v);
  if (!t) return;
  applying = true;
  el.applyTemplateBtn.disabled = true;
  showNote("");
  try {
    if (t.webcams_needed > state.webcams.length) {
      showNote("Buscando la webcam en el vídeo…");
      const proposals = await bridge.invoke("propose_webcam", {
        sourcePath: state.sourcePath,
        sourceWidth: state.sourceWidth,
        sourceHeight: state.sourceHeight,
      });
      state.webcams = proposals.map((p) => p.rect);
    }
    showNote("Montando…");
    state.project = await bridge.invoke("apply_template", {
      id: t.id,
      sourceWidth: state.sourceWidth,
      sourceHeight: state.sourceHeight,
      durationMs: state.durationMs,
      webcams: state.webcams,
    });
    redrawMontage();
    if (!t.webcams_needed) showNote(`«${t.name}» aplicada.`);
    else if (state.webcams.length >= t.webcams_needed) showNote(`«${t.name}» aplicada con la webcam detectada. Ajusta arrastrando.`);
    else showNote(`«${t.name}» aplicada, pero no se encontró cámara: colocada en una esquina.`);
  } catch (err) {
    showNote(String(err), true);
  } finally {
    applying = false;
    renderClipActions();
  }
}

function newId() {
  return globalThis.crypto?.randomUUID?.() ?? `layout_${Date.now().toString(36)}`;
}

export function saveCustomLayout() {
  if (!state.project) return;
  const name = (globalThis.prompt("Nombre del layout personalizado:") ?? "").trim();
  if (!name) return;
  const tracks = state.project.tracks
    .map((t) => ({
      visible: t.visible,
      items: t.items
        .filter((i) => i.kind?.type === "video")
        .map((i) => ({
          ...structuredClone(i),
          start_ms: 0,
          duration_ms: 1,
          speed: 1,
          kind: { type: "video", source_id: "principal", source_in_ms: 0 },
        })),
    }))
    .filter((t) => t.items.length);
  if (!tracks.length) {
    showNote("El montaje no contiene ninguna capa de vídeo que guardar.", true);
    return;
  }
  const layout = {
    id: newId(),
    name,
    source_width: state.sourceWidth,
    source_height: state.sourceHeight,
    output_width: OUTPUT.width,
    output_height: OUTPUT.height,
    tracks,
  };
  state.customLayouts.push(layout);
  try {
    writeCustomLayouts(state.customLayouts);
  } catch (err) {
    state.customLayouts.pop();
    showNote(`No se pudo guardar el layout: ${err}`, true);
    return;
  }
  renderTemplateOptions(PREFIX + layout.id);
  showNote(`Layout «${name}» guardado en este equipo.`);
}

export function deleteCustomLayout() {
  const l = chosenLayout();
  if (!l) return;
  if (!globalThis.confirm(`¿Borrar el layout «${l.name}»?`)) return;
  state.customLayouts = state.customLayouts.filter((x) => x !== l);
  try {
    writeCustomLayouts(state.customLayouts);
  } catch (err) {
    console.warn(`no se pudo guardar ${CUSTOM_LAYOUTS_KEY}:`, err);
  }
  renderTemplateOptions();
  el.templateSelect.selectedIndex = 0;
  renderTemplateNote();
}

// A template being applied keeps its button disabled until it ends.
let applying = false;
const NO_CLIP_TITLE = "Carga un clip para empezar";

// The framing actions answer nothing without a clip: they say why instead.
export function renderClipActions() {
  const loaded = Boolean(state.project) && state.durationMs > 0;
  for (const button of [el.applyTemplateBtn, el.saveLayoutBtn, el.thumbBtn]) {
    if (!button) continue;
    if (button.dataset.title === undefined) button.dataset.title = button.title;
    button.disabled = !loaded || (button === el.applyTemplateBtn && applying);
    button.title = loaded ? button.dataset.title : NO_CLIP_TITLE;
  }
}

export function wireTemplates() {
  panels.clipActions = renderClipActions;
  el.templateSelect.addEventListener("change", renderTemplateNote);
  el.applyTemplateBtn.addEventListener("click", applyTemplate);
  el.saveLayoutBtn.addEventListener("click", saveCustomLayout);
  el.deleteLayoutBtn.addEventListener("click", deleteCustomLayout);
}

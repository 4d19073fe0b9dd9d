// The title editor and the speed of a video stretch. Both edit the page's
// copy of the project in place; every change is one step of the history.

import { bridge } from "./bridge.js";
import { refreshAll, velocidadDe } from "./clock.js";
import { clamp, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import {
  el,
  etiquetaVelocidad,
  saltoDeVelocidad,
  state,
  VELOCIDAD_MAX,
  VELOCIDAD_MIN,
  VELOCIDADES,
} from "./state.js";
import { findItem, renderTimeline } from "./timeline.js";

function seleccionado() {
  return state.selectedId ? (findItem(state.selectedId)?.item ?? null) : null;
}

export function selectedTextItem() {
  const item = seleccionado();
  return item?.kind?.type === "text" ? item : null;
}

function selectedVideoItem() {
  const item = seleccionado();
  return item?.kind?.type === "video" ? item : null;
}

const hex6 = (n) => `#${(n >>> 0).toString(16).padStart(6, "0").slice(-6).toLowerCase()}`;

export async function loadFonts() {
  if (!bridge.available) return;
  try {
    state.fonts = await bridge.invoke("list_fonts");
  } catch {
    state.fonts = [];
  }
  panels.styleControls();
  el.fontSelect.replaceChildren(
    ...state.fonts.map((f) => {
      const o = document.createElement("option");
      o.value = f.path;
      o.textContent = f.name;
      return o;
    }),
  );
  el.fontCount.textContent = `${state.fonts.length} instaladas`;
  renderTextEditor();
}

export function renderTextEditor() {
  const item = selectedTextItem();
  el.titleEditor.hidden = !item;
  if (!item) return;
  const k = item.kind;
  if (document.activeElement !== el.titleText) el.titleText.value = k.content ?? "";
  const size = k.font_size || 96;
  el.titleSize.value = String(size);
  el.titleSizeOut.textContent = String(size);
  el.titleColor.value = hex6(k.color_rgb ?? 0xffffff);
  if (k.font_path) el.fontSelect.value = k.font_path;
}

export function updateTextItem(cambios) {
  const item = selectedTextItem();
  if (!item) return;
  Object.assign(item.kind, cambios);
  markDirty();
  renderTimeline();
  if (state.stage === "result") drawComposition();
}

export function renderSpeedControl() {
  const item = selectedVideoItem();
  el.speedMenuBtn.disabled = !item;
  el.speedField.hidden = !item;
  if (!item) {
    el.speedMenuLabel.textContent = "Velocidad";
    return;
  }
  const v = velocidadDe(item);
  let mejor = el.speed.options[0];
  for (const o of el.speed.options) if (Math.abs(Number(o.value) - v) < Math.abs(Number(mejor.value) - v)) mejor = o;
  el.speed.value = mejor.value;
  el.speedOut.textContent = etiquetaVelocidad(v);
  el.speedMenuLabel.textContent = `Velocidad ${saltoDeVelocidad(v).etiqueta}`;
  el.speedField.title = `Tramo ${formatTime(item.start_ms)}–${formatTime(item.start_ms + item.duration_ms)}`;
  el.speedDownBtn.disabled = v <= VELOCIDAD_MIN + 0.001;
  el.speedUpBtn.disabled = v >= VELOCIDAD_MAX - 0.001;
}

export function openSpeedMenu() {
  if (!selectedVideoItem()) {
    panels.timelineStatus("Selecciona primero un tramo de vídeo.");
    return;
  }
  renderSpeedControl();
  el.speedField.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  el.speed.focus();
}

export function updateSpeed(valor) {
  const item = selectedVideoItem();
  if (!item) return;
  const v = saltoDeVelocidad(clamp(Number(valor), VELOCIDAD_MIN, VELOCIDAD_MAX)).valor;
  item.speed = v;
  el.speedOut.textContent = etiquetaVelocidad(v);
  markDirty();
  renderTimeline();
  panels.timelineStatus(`Velocidad del tramo: ${etiquetaVelocidad(v)}.`);
  refreshAll();
}

function pasoDeVelocidad(d) {
  const item = selectedVideoItem();
  if (!item) return;
  const i = VELOCIDADES.indexOf(saltoDeVelocidad(velocidadDe(item)));
  updateSpeed(VELOCIDADES[clamp(i + d, 0, VELOCIDADES.length - 1)].valor);
}

export function wireTitles() {
  panels.titleEditor = renderTextEditor;
  panels.speedControl = renderSpeedControl;
  panels.openSpeedMenu = openSpeedMenu;
  el.titleText.addEventListener("input", () => updateTextItem({ content: el.titleText.value }));
  el.fontSelect.addEventListener("change", () => updateTextItem({ font_path: el.fontSelect.value }));
  el.titleSize.addEventListener("input", () => {
    el.titleSizeOut.textContent = el.titleSize.value;
    updateTextItem({ font_size: Number(el.titleSize.value) });
  });
  el.titleColor.addEventListener("input", () =>
    updateTextItem({ color_rgb: parseInt(el.titleColor.value.slice(1), 16) }),
  );
  el.speed.addEventListener("change", () => updateSpeed(Number(el.speed.value)));
  el.speedDownBtn.addEventListener("click", () => pasoDeVelocidad(-1));
  el.speedUpBtn.addEventListener("click", () => pasoDeVelocidad(1));
  el.speedResetBtn.addEventListener("click", () => updateSpeed(1));
  el.speedMenuBtn.addEventListener("click", openSpeedMenu);
  renderTextEditor();
  renderSpeedControl();
  loadFonts();
}

// The title editor and the speed of a video stretch. Both edit the page's
// copy of the project in place; every change is one step of the history.

import { bridge } from "./bridge.js";
import { renderAll, speedOf } from "./clock.js";
import { onTypedText, showText } from "./field-text.js";
import { clamp, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, MAX_SPEED, MIN_SPEED, nearestSpeedStep, SPEED_STEPS, speedLabel, state } from "./state.js";
import { findItem } from "./model.js";
import { renderTimeline } from "./timeline.js";

function selected() {
  return state.selectedId ? (findItem(state.selectedId)?.item ?? null) : null;
}

export function selectedTextItem() {
  const item = selected();
  return item?.kind?.type === "text" ? item : null;
}

function selectedVideoItem() {
  const item = selected();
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
  panels.captionFonts();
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
  showText(el.titleText, k.content ?? "");
  const size = k.font_size || 96;
  // A refit to another canvas may shrink a title below the slider's least
  // step: the slider then reaches down to it rather than show another size.
  el.titleSize.min = String(Math.min(24, size));
  el.titleSize.value = String(size);
  el.titleSizeOut.textContent = String(size);
  el.titleColor.value = hex6(k.color_rgb ?? 0xffffff);
  if (k.font_path) el.fontSelect.value = k.font_path;
}

// The views drawn from the clock follow at once: the composition, and the
// layer views, which name a title by its text.
export function updateTextItem(changes) {
  const item = selectedTextItem();
  if (!item) return;
  Object.assign(item.kind, changes);
  markDirty();
  renderTimeline();
  renderAll();
}

function typedTitle(text) {
  const item = selectedTextItem();
  if (item && text !== (item.kind.content ?? "")) updateTextItem({ content: text });
}

export function renderSpeedControl() {
  const item = selectedVideoItem();
  el.speedMenuBtn.disabled = !item;
  el.speedField.hidden = !item;
  if (!item) {
    el.speedMenuLabel.textContent = "Velocidad";
    return;
  }
  const v = speedOf(item);
  let best = el.speed.options[0];
  for (const o of el.speed.options) if (Math.abs(Number(o.value) - v) < Math.abs(Number(best.value) - v)) best = o;
  el.speed.value = best.value;
  el.speedOut.textContent = speedLabel(v);
  el.speedMenuLabel.textContent = `Velocidad ${nearestSpeedStep(v).label}`;
  el.speedTitle.textContent = `Tramo ${formatTime(item.start_ms)}–${formatTime(item.start_ms + item.duration_ms)}`;
  el.speedDownBtn.disabled = v <= MIN_SPEED + 0.001;
  el.speedUpBtn.disabled = v >= MAX_SPEED - 0.001;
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

export function updateSpeed(value) {
  const item = selectedVideoItem();
  if (!item) return;
  const v = nearestSpeedStep(clamp(Number(value), MIN_SPEED, MAX_SPEED)).value;
  item.speed = v;
  el.speedOut.textContent = speedLabel(v);
  markDirty();
  renderTimeline();
  panels.timelineStatus(`Velocidad del tramo: ${speedLabel(v)}.`);
  renderAll({ montageChanged: true });
}

function speedStep(d) {
  const item = selectedVideoItem();
  if (!item) return;
  const i = SPEED_STEPS.indexOf(nearestSpeedStep(speedOf(item)));
  updateSpeed(SPEED_STEPS[clamp(i + d, 0, SPEED_STEPS.length - 1)].value);
}

export function wireTitles() {
  panels.titleEditor = renderTextEditor;
  panels.speedControl = renderSpeedControl;
  panels.openSpeedMenu = openSpeedMenu;
  onTypedText(el.titleText, typedTitle);
  el.fontSelect.addEventListener("change", () => updateTextItem({ font_path: el.fontSelect.value }));
  el.titleSize.addEventListener("input", () => {
    el.titleSizeOut.textContent = el.titleSize.value;
    updateTextItem({ font_size: Number(el.titleSize.value) });
  });
  el.titleColor.addEventListener("input", () =>
    updateTextItem({ color_rgb: parseInt(el.titleColor.value.slice(1), 16) }),
  );
  el.speed.addEventListener("change", () => updateSpeed(Number(el.speed.value)));
  el.speedDownBtn.addEventListener("click", () => speedStep(-1));
  el.speedUpBtn.addEventListener("click", () => speedStep(1));
  el.speedResetBtn.addEventListener("click", () => updateSpeed(1));
  el.speedMenuBtn.addEventListener("click", openSpeedMenu);
  renderTextEditor();
  renderSpeedControl();
  loadFonts();
}

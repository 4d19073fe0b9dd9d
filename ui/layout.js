// Sections of the side column, the two editor stages and the fitting of
// their canvases to the room left in the panel.

import { clockMs, startLoop, stopLoop } from "./clock.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import { el, OUTPUT, state } from "./state.js";

export const MIN_RESIZE_STEP_PX = 1;

export function showSection(key) {
  for (const panel of document.querySelectorAll(".side-scroll > .panel[data-section]")) {
    panel.hidden = panel.dataset.section !== key;
  }
  for (const tab of document.querySelectorAll(".rail-tab")) {
    const active = tab.dataset.section === key;
    tab.classList.toggle("active", active);
    tab.setAttribute("aria-selected", String(active));
  }
  const scroll = document.querySelector(".side-scroll");
  if (scroll) scroll.scrollTop = 0;
}

export function setStage(stage) {
  state.stage = stage;
  const isResult = stage === "result";
  el.stageSource.hidden = isResult;
  el.stageResult.hidden = !isResult;
  el.tabSource.classList.toggle("active", !isResult);
  el.tabSource.setAttribute("aria-selected", String(!isResult));
  el.tabResult.classList.toggle("active", isResult);
  el.tabResult.setAttribute("aria-selected", String(isResult));
  fitStage();
  if (isResult) drawComposition(clockMs());
  if (state.clock.playing) startLoop();
  else stopLoop();
  panels.boxes();
  panels.sizeControls();
}

// Writes a size only when it changed by at least a pixel, so that the
// resize observer does not wake itself.
export function applySize(name, value) {
  const root = document.documentElement;
  const newValue = Math.max(120, Math.floor(value));
  const current = parseFloat(root.style.getPropertyValue(name));
  if (Number.isFinite(current) && Math.abs(current - newValue) < MIN_RESIZE_STEP_PX) return false;
  root.style.setProperty(name, `${newValue}px`);
  if (state.stage === "result") drawComposition(clockMs());
  return true;
}

export function fitStage() {
  const panel = state.stage === "result" ? el.stageResult : el.stageSource;
  if (!panel || panel.hidden) return;
  const setStyle = getComputedStyle(panel);
  const innerHeight = panel.clientHeight - parseFloat(setStyle.paddingTop) - parseFloat(setStyle.paddingBottom);
  const innerWidth = panel.clientWidth - parseFloat(setStyle.paddingLeft) - parseFloat(setStyle.paddingRight);
  // Notes laid beside the frame take width from it, notes under it height.
  const beside = setStyle.flexDirection === "row";
  const gap = parseFloat(setStyle.columnGap) || 8;
  let freeHeight = innerHeight;
  let freeWidth = innerWidth;
  for (const child of panel.children) {
    if (child.classList.contains("source-wrap") || child.classList.contains("result-wrap")) continue;
    if (child.hidden || child.offsetParent === null) continue;
    if (beside) freeWidth -= child.offsetWidth + gap;
    else freeHeight -= child.offsetHeight + 8;
  }
  if (freeHeight <= 0 || freeWidth <= 0) return;
  applySize("--frame-h", Math.min(freeHeight, freeWidth / (OUTPUT.width / OUTPUT.height)));
  // The source stage takes the picture's own shape, so the video element
  // never letterboxes: WebKitGTK's player does not honour object-fit for
  // pictures of another shape than the element (phone clips stay black, 4:3
  // ones are shifted), and the boxes share the picture's coordinates exactly.
  const aspect = state.sourceWidth && state.sourceHeight ? state.sourceWidth / state.sourceHeight : 16 / 9;
  document.documentElement.style.setProperty("--source-aspect", String(aspect));
  applySize("--source-h", Math.min(freeHeight, innerWidth / aspect));
}

// Sections of the side column, the two editor stages and the fitting of
// their canvases to the room left in the panel.

import { arrancarBucle, pararBucle } from "./clock.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import { el, OUTPUT, state } from "./state.js";

export const AJUSTE_MINIMO_PX = 1;

export function mostrarSeccion(clave) {
  for (const panel of document.querySelectorAll(".side-scroll > .panel[data-seccion]")) {
    panel.hidden = panel.dataset.seccion !== clave;
  }
  for (const tab of document.querySelectorAll(".rail-tab")) {
    const activa = tab.dataset.seccion === clave;
    tab.classList.toggle("active", activa);
    tab.setAttribute("aria-selected", String(activa));
  }
  const scroll = document.querySelector(".side-scroll");
  if (scroll) scroll.scrollTop = 0;
}

export function setStage(stage) {
  state.stage = stage;
  const resultado = stage === "result";
  el.stageSource.hidden = resultado;
  el.stageResult.hidden = !resultado;
  el.tabSource.classList.toggle("active", !resultado);
  el.tabSource.setAttribute("aria-selected", String(!resultado));
  el.tabResult.classList.toggle("active", resultado);
  el.tabResult.setAttribute("aria-selected", String(resultado));
  fitStage();
  if (resultado) drawComposition();
  if (state.clock.playing) arrancarBucle();
  else pararBucle();
  panels.boxes();
  panels.sizeControls();
}

// Writes a size only when it changed by at least a pixel, so that the
// resize observer does not wake itself.
export function aplicarMedida(nombre, valor) {
  const root = document.documentElement;
  const nuevo = Math.max(120, Math.floor(valor));
  const actual = parseFloat(root.style.getPropertyValue(nombre));
  if (Number.isFinite(actual) && Math.abs(actual - nuevo) < AJUSTE_MINIMO_PX) return false;
  root.style.setProperty(nombre, `${nuevo}px`);
  if (state.stage === "result") drawComposition();
  return true;
}

export function fitStage() {
  const panel = state.stage === "result" ? el.stageResult : el.stageSource;
  if (!panel || panel.hidden) return;
  const estilo = getComputedStyle(panel);
  const interiorAlto = panel.clientHeight - parseFloat(estilo.paddingTop) - parseFloat(estilo.paddingBottom);
  const interiorAncho = panel.clientWidth - parseFloat(estilo.paddingLeft) - parseFloat(estilo.paddingRight);
  let libreAlto = interiorAlto;
  for (const hijo of panel.children) {
    if (hijo.classList.contains("source-wrap") || hijo.classList.contains("result-wrap")) continue;
    if (hijo.hidden || hijo.offsetParent === null) continue;
    libreAlto -= hijo.offsetHeight + 8;
  }
  if (libreAlto <= 0 || interiorAncho <= 0) return;
  aplicarMedida("--frame-h", Math.min(libreAlto, interiorAncho / (OUTPUT.width / OUTPUT.height)));
  aplicarMedida("--source-h", Math.min(libreAlto, (interiorAncho * 9) / 16));
}

// Updates and the change log: a silent check at start-up, a check by hand
// that always answers on its own button, the bar that offers the install
// (which closes the program, so unsaved work is asked about first), and
// the "Novedades" dialog.

import { bridge } from "./bridge.js";
import { escapeHtml } from "./format.js";
import { el, state } from "./state.js";

export const INSTALL_QUESTION =
  "Tienes cambios sin guardar y la aplicación se va a cerrar para instalar. ¿Instalar de todas formas?";

// How long "Estás al día" or "No se pudo comprobar" stays on the button.
export const NEUTRAL_AFTER_MS = 4000;

const NEUTRAL = { label: "Actualizar", title: "Comprobar si hay una versión nueva" };
const OFFERED_TITLE = "Hay una versión nueva. Pulsa para ver el aviso";
const UP_TO_DATE = { estado: "aldia", label: "Estás al día", title: "Ya tienes la última versión publicada" };
const FAILED = {
  estado: "fallo",
  label: "No se pudo comprobar",
  title: "No se pudo consultar. Puede ser la conexión; el editor funciona igual.",
};

let actualizacionPendiente = null;
let devolverBotonANeutro = null;
let changelogCargado = false;

function setButton({ estado = null, label, title }) {
  if (estado) el.updateCheckBtn.dataset.estado = estado;
  else delete el.updateCheckBtn.dataset.estado;
  el.updateCheckLabel.textContent = label;
  el.updateCheckBtn.title = title;
}

// One check of the manifest: records what is offered (a failed check keeps
// the earlier record) and lights the button when something is. Answers the
// check's answer, or throws its error.
async function consultarManifiesto() {
  const info = await bridge.invoke("check_update");
  actualizacionPendiente = info?.available ? info : null;
  if (actualizacionPendiente) {
    setButton({ estado: "nueva", label: `Actualizar a ${info.version}`, title: OFFERED_TITLE });
  }
  return info;
}

function firstNotesLine(notes) {
  return (
    String(notes ?? "")
      .split("\n")
      .map((line) => line.trim())
      .find((line) => line !== "") ?? ""
  );
}

function mostrarBarraActualizacion(info) {
  const summary = firstNotesLine(info.notes);
  el.updateText.innerHTML =
    `Hay una versión nueva: <b>${escapeHtml(info.version)}</b>` +
    (summary ? ` — ${escapeHtml(summary)}` : "") +
    '. <span class="update-warn">Se cerrará la aplicación para instalar</span>, así que guarda antes.';
  el.updateInstallBtn.disabled = el.updateLaterBtn.disabled = false;
  el.updateBar.hidden = false;
}

// The start-up check: a failure is silent.
export async function buscarActualizacion() {
  try {
    await consultarManifiesto();
  } catch {
    return;
  }
  if (actualizacionPendiente) mostrarBarraActualizacion(actualizacionPendiente);
}

async function comprobarActualizacionAMano() {
  if (actualizacionPendiente && el.updateBar.hidden) {
    mostrarBarraActualizacion(actualizacionPendiente);
    return;
  }
  clearTimeout(devolverBotonANeutro);
  devolverBotonANeutro = null;
  const button = el.updateCheckBtn;
  delete button.dataset.estado;
  button.disabled = true;
  el.updateCheckLabel.textContent = "Comprobando…";
  let outcome;
  try {
    await consultarManifiesto();
    outcome = actualizacionPendiente ? null : UP_TO_DATE;
  } catch {
    outcome = FAILED;
  }
  button.disabled = false;
  if (!outcome) {
    mostrarBarraActualizacion(actualizacionPendiente);
    return;
  }
  setButton(outcome);
  devolverBotonANeutro = setTimeout(() => {
    devolverBotonANeutro = null;
    setButton(NEUTRAL);
  }, NEUTRAL_AFTER_MS);
}

async function install() {
  if (state.dirty && !(await window.confirm(INSTALL_QUESTION))) return;
  el.updateInstallBtn.disabled = el.updateLaterBtn.disabled = true;
  el.updateText.textContent = "Descargando la actualización…";
  try {
    await bridge.invoke("install_update");
  } catch (err) {
    el.updateText.textContent = `No se pudo actualizar: ${err}`;
    el.updateInstallBtn.disabled = el.updateLaterBtn.disabled = false;
  }
}

function showNote(text) {
  el.changelogBody.innerHTML = `<p class="changelog-note">${escapeHtml(text)}</p>`;
}

// The part of an entry's version that names the program's version.
function baseVersion(version) {
  return String(version ?? "").split(" ")[0];
}

// One entry: its head, then its lines; consecutive "+ " lines make one list.
function entryHtml(entry, ownVersion) {
  const version = typeof entry?.version === "string" ? entry.version : "";
  const date = typeof entry?.date === "string" ? entry.date : "";
  const mine = ownVersion && baseVersion(version) === ownVersion ? '<span class="changelog-mine">tu versión</span>' : "";
  let html = `<section class="changelog-entry"><header class="changelog-head"><strong>${escapeHtml(version)}</strong>`;
  html += `<span class="changelog-date">${escapeHtml(date)}</span>${mine}</header>`;
  let listOpen = false;
  for (const raw of Array.isArray(entry?.items) ? entry.items : []) {
    const line = String(raw ?? "");
    if (line.startsWith("+ ")) {
      if (!listOpen) html += "<ul>";
      listOpen = true;
      html += `<li>${escapeHtml(line.slice(2))}</li>`;
      continue;
    }
    if (listOpen) html += "</ul>";
    listOpen = false;
    html += line.startsWith("* ") ? `<h4>${escapeHtml(line.slice(2))}</h4>` : `<p>${escapeHtml(line)}</p>`;
  }
  if (listOpen) html += "</ul>";
  return html + "</section>";
}

async function abrirNovedades() {
  if (!el.changelogModal.open) el.changelogModal.showModal();
  if (changelogCargado) return;
  showNote("Cargando…");
  let doc;
  try {
    doc = await bridge.invoke("changelog");
  } catch (err) {
    showNote(String(err));
    return;
  }
  const entries = Array.isArray(doc?.entries) ? doc.entries : [];
  if (!entries.length) {
    showNote("Todavía no hay novedades publicadas.");
    return;
  }
  const ownVersion = state.engine?.version || "";
  el.changelogBody.innerHTML = entries.map((entry) => entryHtml(entry, ownVersion)).join("");
  changelogCargado = true;
}

export function wireUpdates() {
  el.updateLaterBtn.addEventListener("click", () => {
    el.updateBar.hidden = true;
  });
  el.updateInstallBtn.addEventListener("click", install);
  el.updateNotesBtn.addEventListener("click", abrirNovedades);
  el.betaTag.addEventListener("click", abrirNovedades);
  el.changelogCloseBtn.addEventListener("click", () => el.changelogModal.close());
  // A click on the dimmed backdrop lands on the dialog itself, not on its card.
  el.changelogModal.addEventListener("click", (e) => {
    if (e.target === el.changelogModal) el.changelogModal.close();
  });
  if (bridge.available) {
    setButton(NEUTRAL);
    el.updateCheckBtn.hidden = false;
    el.updateCheckBtn.addEventListener("click", comprobarActualizacionAMano);
  }
}

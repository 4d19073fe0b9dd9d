// The update bar: a silent check at start-up and the install, which closes
// the program, so unsaved work is asked about first.

import { bridge } from "./bridge.js";
import { el, state } from "./state.js";

export const INSTALL_QUESTION =
  "Tienes cambios sin guardar y la aplicación se va a cerrar para instalar. ¿Instalar de todas formas?";

export async function checkUpdate() {
  let info;
  try {
    info = await bridge.invoke("check_update");
  } catch {
    return;
  }
  if (!info?.available) return;
  el.updateText.textContent = `Hay una versión nueva: ${info.version}. Se cerrará la aplicación para instalar, así que guarda antes.`;
  el.updateBar.hidden = false;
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

export function wireUpdates() {
  el.updateLaterBtn.addEventListener("click", () => {
    el.updateBar.hidden = true;
  });
  el.updateInstallBtn.addEventListener("click", install);
  el.changelogCloseBtn?.addEventListener("click", () => el.changelogModal.close());
  if (bridge.available) {
    el.updateCheckBtn.hidden = false;
    el.updateCheckBtn.addEventListener("click", checkUpdate);
  }
}

// The send panel of the export section: whether the last export can go to
// the user's calendar on the Pavilo, and the send itself with its stages.

import { bridge } from "./bridge.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const SENT_TEXT = "Enviado. Ya puedes programarlo en el Pavilo.";

function setNote(text, error = false) {
  el.paviloNote.textContent = text;
  el.paviloNote.classList.toggle("error", error);
}

// Draws the button and the note from the state; the first case that applies wins.
export function renderPaviloNote() {
  if (!el.paviloBtn || !el.paviloNote) return;
  el.paviloBtn.disabled = !bridge.available || !state.lastExport || state.sendingToPavilo;
  el.paviloNote.classList.remove("error");
  const link = state.paviloLink;
  if (!state.lastExport) {
    setNote(link?.linked ? `Exporta un clip para enviarlo como ${link.login}.` : "Exporta un clip para poder enviarlo.");
    return;
  }
  if (state.paviloPrecheck && state.paviloPrecheck.ok === false) {
    el.paviloBtn.disabled = true;
    setNote(state.paviloPrecheck.reason, true);
    return;
  }
  if (!link?.linked) {
    setNote(
      state.twitch?.connected
        ? "Al enviar se vinculará el editor con tu cuenta del Pavilo."
        : "Conecta Twitch: el Pavilo necesita saber de quién es el clip.",
    );
    return;
  }
  setNote(`Se enviará al calendario de ${link.login}.`);
}

// Asks whether the service would take the last export; a check that cannot
// run leaves no verdict, so the send stays possible.
export async function checkPaviloReady() {
  state.paviloPrecheck = null;
  const path = state.lastExport;
  if (bridge.available && path) {
    try {
      const verdict = await bridge.invoke("pavilo_precheck", { path });
      // A newer export may have taken the place of this one meanwhile.
      if (state.lastExport === path) state.paviloPrecheck = verdict;
    } catch (err) {
      console.warn("no se pudo comprobar el clip para el Pavilo:", err);
    }
  }
  renderPaviloNote();
}

// A batch result opened in the editor: its MP4, when it has one, becomes
// the clip to send, and nothing of the previous export stays.
export function paviloBatchResult(mp4Path) {
  state.lastExport = null;
  state.paviloPrecheck = null;
  if (mp4Path) state.lastExport = mp4Path;
  renderPaviloNote();
  return checkPaviloReady();
}

export async function refreshPaviloLink() {
  if (bridge.available) {
    try {
      state.paviloLink = await bridge.invoke("pavilo_link_status");
    } catch (err) {
      console.warn("no se pudo leer el vínculo con el Pavilo:", err);
    }
  }
  renderPaviloNote();
}

export async function sendToPavilo() {
  if (!bridge.available || !state.lastExport || state.sendingToPavilo) return;
  state.sendingToPavilo = true;
  el.paviloNote.classList.remove("error");
  el.paviloBtn.disabled = true;
  try {
    await bridge.invoke("pavilo_send_clip", { path: state.lastExport, source: state.clipSource ?? null });
    try {
      state.paviloLink = await bridge.invoke("pavilo_link_status");
    } catch (err) {
      console.warn("no se pudo leer el vínculo con el Pavilo:", err);
    }
    setNote(SENT_TEXT);
  } catch (err) {
    setNote(String(err), true);
  } finally {
    state.sendingToPavilo = false;
    el.paviloBtn.disabled = !state.lastExport;
  }
}

export function wirePaviloPanel() {
  panels.paviloNote = renderPaviloNote;
  panels.paviloReady = checkPaviloReady;
  el.paviloBtn.addEventListener("click", sendToPavilo);
  bridge.listen("pavilo://progress", (p) => {
    if (state.sendingToPavilo) el.paviloNote.textContent = p.stage;
  });
  renderPaviloNote();
  refreshPaviloLink();
}

// The montage model as the page holds it: item lookups, the selection, and
// the one road by which an edit of the project reaches the backend.

import { bridge } from "./bridge.js";
import { renderAll } from "./clock.js";
import { userMessage } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { state } from "./state.js";

export function allItems(project = state.project) {
  const out = [];
  (project?.tracks ?? []).forEach((track, t) => {
    for (const item of track.items) out.push({ item, track: t });
  });
  return out;
}

export function findItem(id, project = state.project) {
  return allItems(project).find((e) => e.item.id === id) ?? null;
}

export function currentSelection() {
  const ids = [state.selectedId, ...(state.alsoSelected ?? [])].filter((id) => id && findItem(id));
  return [...new Set(ids)];
}

export function selectOnly(id) {
  state.selectedId = id;
  state.alsoSelected = [];
}

export function toggleInSelection(id) {
  const sel = currentSelection();
  if (sel.includes(id)) {
    const rest = sel.filter((s) => s !== id);
    state.selectedId = rest[0] ?? null;
    state.alsoSelected = rest.slice(1);
  } else if (!state.selectedId) {
    state.selectedId = id;
  } else {
    state.alsoSelected = [...sel.slice(1), id];
  }
}

const NO_CLIP = "Carga un clip para empezar";
const EDIT_FAILED = "No se pudo hacer el cambio.";

// Sends the operations as one edit; the answer replaces the page's copy.
export async function applyOps(...ops) {
  return applyEdit(ops);
}

// The same, for an edit that leaves `select` as the only selection (a new
// item). Its step records the selection from before the item came, which
// undoing the insertion gives back.
export async function applyEdit(ops, { select } = {}) {
  if (!bridge.available) {
    panels.timelineStatus("Requiere la aplicación de escritorio.");
    return false;
  }
  if (!state.project) {
    panels.timelineStatus(NO_CLIP);
    return false;
  }
  if (ops.length === 0) return true;
  try {
    state.project = await bridge.invoke("project_apply", { project: state.project, ops });
  } catch (err) {
    panels.timelineStatus(userMessage(err, EDIT_FAILED));
    return false;
  }
  const before = currentSelection();
  if (select !== undefined) selectOnly(select);
  markDirty({ selectedBefore: before });
  panels.timeline();
  renderAll({ montageChanged: true });
  return true;
}

// Opening a saved project: the document is read by the backend and handed,
// with its video, to the one funnel through which material enters.

import { bridge } from "./bridge.js";
import { loadFromPath } from "./open-video.js";
import { panels } from "./panels.js";
import { confirmDiscard, showProjectError } from "./project-io.js";
import { el } from "./state.js";

export const OTHER_PROJECT_QUESTION = "Tienes un montaje sin guardar. ¿Abrir otro proyecto y descartar esos cambios?";

export function openProject() {
  return openProjectFrom(null);
}

// `asked`: the caller already asked about unsaved work. Answers whether the
// project was opened.
export async function openProjectFrom(path, { asked = false } = {}) {
  if (!bridge.available) return false;
  if (!asked && !(await confirmDiscard(OTHER_PROJECT_QUESTION))) return false;
  let opened;
  try {
    opened = await bridge.invoke("open_project", { path });
  } catch (err) {
    showProjectError(err);
    return false;
  }
  if (!opened) return false;
  el.projectState?.classList.remove("error");
  const { file, missing = [] } = opened;
  if (missing.includes(file.source_path)) {
    showProjectError("Falta el vídeo original del proyecto");
    return false;
  }
  // The path and the saved flag move to the opened document only when its
  // video has loaded: a declined or failed load leaves the current edit, and
  // the document it belongs to, as they were.
  const loaded = await loadFromPath(file.source_path, null, {
    project: { file, path: opened.path },
    asked: true,
  });
  if (loaded && missing.length) {
    panels.timelineStatus(`Faltan ${missing.length} imagen(es) del montaje; el resto se abrió igualmente.`);
  }
  return Boolean(loaded);
}

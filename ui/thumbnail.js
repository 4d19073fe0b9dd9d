// The thumbnail: the result canvas at the clock's instant, scaled to one of
// the platforms' sizes and saved as a JPEG where the user chooses.

import { bridge } from "./bridge.js";
import { clockMs } from "./clock.js";
import { drawComposition } from "./preview.js";
import { el, OUTPUT, state } from "./state.js";

export const THUMBNAIL_QUALITY = 0.92;

export function setThumbNote(text, isError) {
  if (!el.thumbNote) return;
  el.thumbNote.textContent = text;
  el.thumbNote.classList.toggle("error", Boolean(isError));
}

export async function loadThumbnailTargets() {
  if (!bridge.available) return;
  let targets;
  try {
    targets = await bridge.invoke("list_thumbnail_targets", { orientation: OUTPUT.orientation });
  } catch (err) {
    console.warn("list_thumbnail_targets:", err);
    return;
  }
  state.thumbnailTargets = targets;
  const select = el.thumbTarget;
  if (!select) return;
  const before = select.value;
  select.replaceChildren(
    ...targets.map((t) => {
      const o = document.createElement("option");
      o.value = t.id;
      o.textContent = `${t.label} · ${t.width}×${t.height}`;
      return o;
    }),
  );
  if (targets.some((t) => t.id === before)) select.value = before;
  else if (targets.length) select.selectedIndex = 0;
}

export async function saveThumbnail() {
  el.thumbNote?.classList.remove("error");
  if (!bridge.available) {
    setThumbNote("Guardar la miniatura requiere la aplicación de escritorio.", true);
    return;
  }
  if (!state.project) {
    setThumbNote("Carga un clip antes de sacar una miniatura.", true);
    return;
  }
  const target = state.thumbnailTargets.find((t) => t.id === el.thumbTarget.value);
  if (!target) return;
  el.thumbBtn.disabled = true;
  try {
    drawComposition(clockMs());
    const canvas = document.createElement("canvas");
    canvas.width = target.width;
    canvas.height = target.height;
    const c2 = canvas.getContext("2d");
    c2.imageSmoothingEnabled = true;
    c2.imageSmoothingQuality = "high";
    c2.drawImage(el.resultCanvas, 0, 0, target.width, target.height);
    let data;
    try {
      data = canvas.toDataURL("image/jpeg", THUMBNAIL_QUALITY).split(",")[1];
    } catch {
      throw "No se pudo leer el fotograma. Vuelve a cargar el clip e inténtalo otra vez.";
    }
    const path = await bridge.invoke("save_thumbnail", {
      dataBase64: data,
      targetId: target.id,
      // The backend refuses to save over any of these.
      sourcePath: state.sourcePath ?? null,
      imagePaths: state.imageSources ?? [],
      musicPath: state.music?.path ?? null,
    });
    setThumbNote(path ? `Miniatura guardada en ${path}` : "Guardado cancelado.", false);
  } catch (err) {
    setThumbNote(String(err?.message ?? err), true);
  } finally {
    el.thumbBtn.disabled = !state.project;
  }
}

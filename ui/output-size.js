// The output-size choice: keeps the canvas record in step with it and
// refits the montage when the canvas changes orientation.

import { bridge } from "./bridge.js";
import { clockMs } from "./clock.js";
import { markDirty } from "./history.js";
import { fitStage } from "./layout.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import { el, OUTPUT, state } from "./state.js";
import { loadThumbnailTargets } from "./thumbnail.js";

const ORIENTATION_GROUPS = [
  ["vertical", "Vertical 9:16"],
  ["horizontal", "Horizontal 16:9"],
];

export async function loadOutputSizes() {
  if (!bridge.available) return;
  let sizes;
  try {
    sizes = await bridge.invoke("list_output_sizes");
  } catch (err) {
    console.warn("list_output_sizes:", err);
    return;
  }
  state.outputSizes = sizes;
  el.outputSize.replaceChildren(
    ...ORIENTATION_GROUPS.map(([orientation, label]) => {
      const g = document.createElement("optgroup");
      g.label = label;
      for (const s of sizes.filter((t) => t.orientation === orientation)) {
        const o = document.createElement("option");
        o.value = s.id;
        o.textContent = `${s.label} · ${s.width}×${s.height}`;
        g.append(o);
      }
      return g;
    }),
  );
  el.outputSize.value = "1080p";
  renderOutputNote();
}

export function renderCanvasLabels() {
  const vertical = OUTPUT.orientation === "vertical";
  el.resultTabLabel.textContent = vertical ? "Resultado 9:16" : "Resultado 16:9";
  el.resultHint.textContent = `Montaje real. Mueve y redimensiona las capas para colocarlas en el lienzo ${vertical ? "vertical" : "horizontal"}.`;
}

export function renderOutputNote() {
  const size = state.outputSizes.find((s) => s.id === el.outputSize.value);
  if (!size) return;
  el.exportLabel.textContent = `Exportar MP4 ${size.width}×${size.height}`;
  const L = Math.max(size.width, size.height);
  const S = Math.max(state.sourceWidth || 0, state.sourceHeight || 0);
  el.outputNote.textContent =
    S && L > S
      ? `H.264 + AAC · tu clip es de ${S}p: por encima se amplía y gana el texto, no el vídeo`
      : "H.264 + AAC · se guarda en tu disco";
}

export async function applyOutputSize() {
  const size = state.outputSizes.find((s) => s.id === el.outputSize.value);
  if (!size) return;
  if (size.orientation !== OUTPUT.orientation) {
    const before = OUTPUT.orientation;
    OUTPUT.width = size.canvas_width;
    OUTPUT.height = size.canvas_height;
    OUTPUT.orientation = size.orientation;
    el.resultCanvas.width = OUTPUT.width;
    el.resultCanvas.height = OUTPUT.height;
    document.documentElement.style.setProperty("--canvas-aspect", String(OUTPUT.width / OUTPUT.height));
    if (state.project && bridge.available) {
      try {
        state.project = await bridge.invoke("project_apply", {
          project: state.project,
          ops: [{ op: "refit", from: before, to: size.orientation }],
        });
        markDirty();
      } catch (err) {
        console.warn("project_apply refit:", err);
      }
    }
    panels.outputSizeChanged();
  }
  renderOutputNote();
}

function onCanvasChanged() {
  renderCanvasLabels();
  loadThumbnailTargets();
  panels.zoneArea();
  fitStage();
  // The refit moved every layer: the boxes and editors follow the project.
  panels.deriveLayers();
  panels.boxes();
  panels.sizeControls();
  panels.titleEditor();
  if (state.stage === "result") drawComposition(clockMs());
}

export function wireOutputSize() {
  panels.outputNote = renderOutputNote;
  panels.outputSizeChanged = onCanvasChanged;
  el.outputSize.addEventListener("change", applyOutputSize);
}

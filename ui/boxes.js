// Layer boxes over the two stages: on "Origen 16:9" a box is the part of the
// source an item takes, on "Resultado 9:16" where the item goes on the canvas.
// Rectangles stay in the edited space's own pixels; the screen only paints them.

import { clockMs } from "./clock.js";
import { clampRect } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { drawComposition } from "./preview.js";
import { el, LAYER_COLORS, OUTPUT, state } from "./state.js";
import { itemLabel } from "./timeline.js";

export const MIN_SIDE = 24;

export function currentSpace() {
  return state.stage === "result"
    ? { width: OUTPUT.width, height: OUTPUT.height }
    : { width: state.sourceWidth, height: state.sourceHeight };
}

export function syncLayersFromProject() {
  const t = clockMs();
  const layers = [];
  (state.project?.tracks ?? []).forEach((track, z) => {
    if (track.visible === false) return;
    for (const item of track.items) {
      if (!(item.start_ms <= t && t < item.start_ms + item.duration_ms)) continue;
      layers.push({
        id: item.id,
        itemId: item.id,
        name: itemLabel(item),
        source: item.source_rect ?? { x: 0, y: 0, width: state.sourceWidth, height: state.sourceHeight },
        dest: item.dest,
        z,
        visible: true,
      });
    }
  });
  state.layers = layers;
  const exists = (id) => (state.project?.tracks ?? []).some((tr) => tr.items.some((i) => i.id === id));
  if (state.selectedId && !exists(state.selectedId)) state.selectedId = layers[0]?.id ?? null;
}

function itemOf(id) {
  for (const track of state.project?.tracks ?? []) for (const i of track.items) if (i.id === id) return i;
  return null;
}

// Copies the layer's rectangles into its item; the caller records the edit.
export function writeBackLayer(layer) {
  const item = itemOf(layer.itemId);
  if (!item) return;
  item.dest = layer.dest;
  if (item.kind?.type === "video") item.source_rect = layer.source;
}

// The area the picture really occupies: the source stage shows the video letterboxed.
function reference(container) {
  const w = container.clientWidth;
  const h = container.clientHeight;
  if (state.stage === "result" || !state.sourceWidth || !state.sourceHeight) return { x: 0, y: 0, width: w, height: h };
  if (state.sourceWidth / state.sourceHeight > w / h) {
    const height = (w * state.sourceHeight) / state.sourceWidth;
    return { x: 0, y: (h - height) / 2, width: w, height };
  }
  const width = (h * state.sourceWidth) / state.sourceHeight;
  return { x: (w - width) / 2, y: 0, width, height: h };
}

function rectOf(layer) {
  return state.stage === "result" ? layer.dest : layer.source;
}

// The container's geometry, read once for all the boxes placed in it: a
// read after each box's insertion would lay the page out again each time.
function measure(host) {
  return { ref: reference(host), W: host.clientWidth || 1, H: host.clientHeight || 1 };
}

export function positionBox(box, layer, { ref, W, H } = measure(box.parentElement)) {
  const space = currentSpace();
  const r = rectOf(layer);
  box.style.left = `${((ref.x + (r.x / space.width) * ref.width) / W) * 100}%`;
  box.style.top = `${((ref.y + (r.y / space.height) * ref.height) / H) * 100}%`;
  box.style.width = `${((r.width / space.width) * ref.width * 100) / W}%`;
  box.style.height = `${((r.height / space.height) * ref.height * 100) / H}%`;
}

export function renderBoxes() {
  const host = state.stage === "result" ? el.destBoxes : el.sourceBoxes;
  const space = currentSpace();
  const geo = host && state.project && space.width && space.height ? measure(host) : null;
  for (const c of [el.sourceBoxes, el.destBoxes]) c?.replaceChildren();
  if (!geo) return;
  state.layers.forEach((layer, i) => {
    if (!layer.visible) return;
    const box = document.createElement("div");
    box.className = "layer-box";
    box.classList.toggle("selected", layer.id === state.selectedId);
    box.dataset.id = layer.id;
    box.style.borderColor = LAYER_COLORS[i % LAYER_COLORS.length];
    const label = document.createElement("span");
    label.className = "layer-box-label";
    label.textContent = layer.name;
    box.append(label);
    for (const h of ["nw", "ne", "sw", "se"]) {
      const handle = document.createElement("span");
      handle.className = `handle ${h}`;
      handle.dataset.handle = h;
      box.append(handle);
    }
    host.append(box);
    positionBox(box, layer, geo);
    attachGestures(box, layer);
  });
}

export function attachGestures(box, painted) {
  box.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    // The layers are rebuilt at every refresh: edit the current one, not the one painted.
    syncLayersFromProject();
    const layer = state.layers.find((l) => l.id === painted.id) ?? painted;
    state.selectedId = layer.itemId;
    state.alsoSelected = [];
    box.setPointerCapture?.(e.pointerId);
    for (const b of box.parentElement.querySelectorAll(".layer-box")) b.classList.toggle("selected", b === box);
    const space = currentSpace();
    const ref = reference(box.parentElement);
    const sx = space.width / ref.width;
    const sy = space.height / ref.height;
    const corner = e.target.dataset?.handle ?? null;
    const r0 = { ...rectOf(layer) };
    const x0 = e.clientX;
    const y0 = e.clientY;
    const before = JSON.stringify(r0);
    let pending = null;
    const onMove = (ev) => {
      const dx = (ev.clientX - x0) * sx;
      const dy = (ev.clientY - y0) * sy;
      const r = { ...r0 };
      if (!corner) {
        r.x += dx;
        r.y += dy;
      } else {
        if (corner.includes("w")) {
          r.width = Math.max(MIN_SIDE, r0.width - dx);
          r.x = r0.x + r0.width - r.width;
        } else {
          r.width = Math.max(MIN_SIDE, r0.width + dx);
        }
        if (corner.includes("n")) {
          r.height = Math.max(MIN_SIDE, r0.height - dy);
          r.y = r0.y + r0.height - r.height;
        } else {
          r.height = Math.max(MIN_SIDE, r0.height + dy);
        }
      }
      const clamped = clampRect(r, space.width, space.height);
      if (state.stage === "result") layer.dest = clamped;
      else layer.source = clamped;
      writeBackLayer(layer);
      if (state.stage !== "result" && el.optFollowFace?.checked) el.optFollowFace.checked = false;
      if (pending === null) {
        pending = requestAnimationFrame(() => {
          pending = null;
          positionBox(box, layer);
          panels.sizeControls();
          if (state.stage === "result") drawComposition(clockMs());
        });
      }
    };
    const onRelease = () => {
      box.removeEventListener("pointermove", onMove);
      box.removeEventListener("pointerup", onRelease);
      box.removeEventListener("pointercancel", onRelease);
      if (pending !== null) cancelAnimationFrame(pending);
      // The whole gesture is one step of the history.
      if (JSON.stringify(rectOf(layer)) !== before) markDirty();
      syncLayersFromProject();
      renderBoxes();
      renderLayerList();
      panels.sizeControls();
      if (state.stage === "result") drawComposition(clockMs());
    };
    box.addEventListener("pointermove", onMove);
    box.addEventListener("pointerup", onRelease);
    box.addEventListener("pointercancel", onRelease);
  });
}

export function renderLayerList() {
  const list = el.layerList;
  if (!list) return;
  list.replaceChildren();
  const row = (text) => {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = text;
    list.append(li);
  };
  // Captions are no timeline item, but they are on screen too.
  if (state.transcriptionWords.some((w) => !w.removed)) {
    const t = clockMs();
    const cue = state.cues.find((c) => c.start_ms <= t && t <= c.end_ms);
    const li = document.createElement("li");
    li.className = "captions";
    li.title = "Se ven sobre el lienzo en la etapa «Resultado 9:16»";
    const name = document.createElement("span");
    name.textContent = `Subtítulos · ${cue ? cue.words.map((w) => w.text).join(" ") : "sin texto ahora"}`;
    const tag = document.createElement("span");
    tag.className = "tag";
    tag.textContent = el.optCaptions?.checked ? "se quemarán" : "desactivados";
    li.append(name, tag);
    list.append(li);
  }
  if (!state.layers.length) {
    row(state.project ? "Nada en pantalla en este instante." : "Carga un clip para empezar.");
    return;
  }
  state.layers.forEach((layer, i) => {
    const li = document.createElement("li");
    li.classList.toggle("selected", layer.id === state.selectedId);
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = LAYER_COLORS[i % LAYER_COLORS.length];
    const name = document.createElement("span");
    name.textContent = layer.name;
    const eye = document.createElement("button");
    eye.type = "button";
    eye.title = "Mostrar u ocultar capa";
    eye.textContent = layer.visible ? "◉" : "◌";
    eye.addEventListener("click", (e) => {
      e.stopPropagation();
      layer.visible = !layer.visible;
      eye.textContent = layer.visible ? "◉" : "◌";
      renderBoxes();
    });
    li.append(sw, name, eye);
    li.addEventListener("click", () => {
      state.selectedId = layer.itemId;
      state.alsoSelected = [];
      panels.timeline();
      renderLayerList();
      renderBoxes();
      panels.sizeControls();
      panels.titleEditor();
      panels.speedControl();
    });
    list.append(li);
  });
}

export function selectedLayer() {
  return state.layers.find((l) => l.id === state.selectedId) ?? null;
}

export function renderQualityWarning(layer) {
  const scale = Math.max(
    layer.dest.width / Math.max(layer.source.width, 1),
    layer.dest.height / Math.max(layer.source.height, 1),
  );
  el.qualityWarn.hidden = !(scale > 1.35);
  if (scale > 1.35) {
    el.qualityWarn.textContent = `Esta capa se amplía ${scale.toFixed(1)}× y perderá nitidez. Agranda su recuadro en «Origen 16:9» o dale menos sitio en el lienzo.`;
  }
}

export function renderSizeControls() {
  const layer = selectedLayer();
  const space = currentSpace();
  el.layerSize.hidden = !layer || !state.sourceWidth;
  if (el.layerSize.hidden) return;
  el.layerSizeName.textContent = layer.name;
  el.layerSizeScope.textContent =
    state.stage === "result"
      ? `Tamaño en el lienzo ${OUTPUT.orientation === "horizontal" ? "16:9" : "9:16"}`
      : "Tamaño de lo que toma del vídeo original";
  const item = itemOf(layer.itemId);
  el.fitField.hidden = !item || item.kind?.type === "text";
  el.fitMode.value = item?.fit === "contain" ? "contain" : "cover";
  const r = rectOf(layer);
  el.sizeW.value = String(Math.round((r.width / space.width) * 100));
  el.sizeH.value = String(Math.round((r.height / space.height) * 100));
  el.sizeWOut.textContent = `${el.sizeW.value}%`;
  el.sizeHOut.textContent = `${el.sizeH.value}%`;
  renderQualityWarning(layer);
}

export function applySizeSlider(axis, percent) {
  syncLayersFromProject();
  const layer = selectedLayer();
  if (!layer) return;
  const space = currentSpace();
  const r = { ...rectOf(layer) };
  if (axis === "w") r.width = Math.round((percent / 100) * space.width);
  else r.height = Math.round((percent / 100) * space.height);
  const clamped = clampRect(r, space.width, space.height);
  if (state.stage === "result") layer.dest = clamped;
  else layer.source = clamped;
  writeBackLayer(layer);
  markDirty();
  renderBoxes();
  renderSizeControls();
  if (state.stage === "result") drawComposition(clockMs());
}

export function updateFit() {
  const item = itemOf(state.selectedId);
  if (!item) return;
  item.fit = el.fitMode.value === "contain" ? "contain" : "cover";
  markDirty();
  syncLayersFromProject();
  renderBoxes();
  if (state.stage === "result") drawComposition(clockMs());
}

export function wireBoxes() {
  panels.deriveLayers = syncLayersFromProject;
  panels.boxes = renderBoxes;
  panels.layerList = renderLayerList;
  panels.sizeControls = renderSizeControls;
  el.sizeW.addEventListener("input", () => applySizeSlider("w", Number(el.sizeW.value)));
  el.sizeH.addEventListener("input", () => applySizeSlider("h", Number(el.sizeH.value)));
  el.fitMode.addEventListener("change", updateFit);
}

// The multitrack timeline: lanes and blocks drawn from the project, and the
// gestures that become one list of editing operations for the backend. The
// backend validates and applies; the page only decides how far a drag may go
// so that it stops at a limit instead of being refused afterwards.

import { bridge } from "./bridge.js";
import { clockMs, renderAll, seekTo, speedOf } from "./clock.js";
import { clamp, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { allItems, applyOps, currentSelection, findItem, selectOnly, toggleInSelection } from "./model.js";
import { panels } from "./panels.js";
import { el, MAX_TRACKS, MIN_ITEM_MS, state } from "./state.js";

export const TRACK_COLORS = ["#d94f6a", "#4fb0d9", "#d9b34f", "#7bd94f", "#a54fd9"];
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 40;
const MAGNET_PX = 10;
const HEAD_WIDTH = 64;

const status = (t) => panels.timelineStatus(t);

// The lanes' hover notes are drawn by the page, not left to the window's own
// tooltips: WebKitGTK moves or takes away its tooltip only when the pointer
// moves, so one would stay on screen over a still pointer after its block
// was gone (another video opened, an undo, a removed track).
const TIP_DELAY_MS = 500;
const tip = { anchor: null, timer: 0, x: 0, y: 0 };

function hideTip() {
  clearTimeout(tip.timer);
  tip.timer = 0;
  tip.anchor = null;
  if (el.tlTip) el.tlTip.hidden = true;
}

function showTip() {
  tip.timer = 0;
  const a = tip.anchor;
  if (!a?.isConnected || !a.dataset.tip || !el.tlTip) return hideTip();
  const n = el.tlTip;
  n.textContent = a.dataset.tip;
  n.hidden = false;
  const below = tip.y + 18;
  n.style.left = `${Math.max(4, Math.min(tip.x + 10, innerWidth - n.offsetWidth - 4))}px`;
  n.style.top = `${below + n.offsetHeight > innerHeight - 4 ? tip.y - n.offsetHeight - 8 : below}px`;
}

// After a repaint: a note whose block or lane is gone goes with it, and one
// that stays reads what its block reads now.
function followTip() {
  if (!tip.anchor) return;
  if (!tip.anchor.isConnected) hideTip();
  else if (!tip.timer && el.tlTip) el.tlTip.textContent = tip.anchor.dataset.tip;
}

function wireTips() {
  const lanes = el.tlLanes;
  lanes.addEventListener("pointerover", (e) => {
    const a = e.buttons ? null : e.target.closest?.("[data-tip]");
    if (a && a === tip.anchor) return;
    hideTip();
    if (!a || !lanes.contains(a)) return;
    tip.anchor = a;
    tip.x = e.clientX;
    tip.y = e.clientY;
    tip.timer = setTimeout(showTip, TIP_DELAY_MS);
  });
  lanes.addEventListener("pointermove", (e) => {
    tip.x = e.clientX;
    tip.y = e.clientY;
  });
  lanes.addEventListener("pointerleave", hideTip);
  lanes.addEventListener("pointerdown", hideTip);
}

export function itemLabel(item) {
  const type = item?.kind?.type;
  if (type === "text") return item.kind.content?.trim() ? item.kind.content : "Rótulo";
  if (type === "image") return "Imagen";
  return item?.id ?? "";
}

export function timelineTotalMs(project = state.project) {
  let end = state.durationMs || 0;
  for (const { item } of allItems(project)) end = Math.max(end, item.start_ms + item.duration_ms);
  return Math.max(end, 1);
}

// The magnet in reach of the instant (the nearest, the first of equally
// near ones), or null: a magnet exactly at the instant is in reach too.
function magnetNear(instant, magnets, margin) {
  let best = null;
  for (const m of magnets ?? []) {
    const d = Math.abs(m - instant);
    if (d <= margin && (best === null || d < Math.abs(best - instant))) best = m;
  }
  return best;
}

export function snapTo(instant, magnets, margin) {
  return magnetNear(instant, magnets, margin) ?? instant;
}

// Where a moved block starts once its edges are snapped: of the edges that
// found a magnet, the one that moves the block less wins, the start on a tie.
export function snapMove(proposed, duration, magnets, margin) {
  const a = magnetNear(proposed, magnets, margin);
  const endMagnet = magnetNear(proposed + duration, magnets, margin);
  const b = endMagnet === null ? null : endMagnet - duration;
  const winner = b !== null && (a === null || Math.abs(b - proposed) < Math.abs(a - proposed)) ? b : a;
  return winner === null ? proposed : Math.max(0, winner);
}

function tracksWidth() {
  const lanesBody = el.tlLanes?.querySelector(".tl-body");
  return lanesBody?.clientWidth || 0;
}

export function magnetMargin(total, width = tracksWidth()) {
  const px = width ? width : 900 * state.zoom;
  return Math.round((MAGNET_PX / Math.max(200, px)) * total);
}

export function limitsOf(item, trackIndex, project = state.project) {
  const end = item.start_ms + item.duration_ms;
  let minStart = 0;
  let maxEnd = Infinity;
  for (const other of project.tracks[trackIndex].items) {
    if (other.id === item.id) continue;
    const otherEnd = other.start_ms + other.duration_ms;
    if (otherEnd <= item.start_ms) minStart = Math.max(minStart, otherEnd);
    if (other.start_ms >= end) maxEnd = Math.min(maxEnd, other.start_ms);
  }
  if (item.kind?.type === "video") {
    const rate = speedOf(item);
    const sourceIn = item.kind.source_in_ms ?? 0;
    minStart = Math.max(minStart, item.start_ms - Math.floor(sourceIn / rate));
    maxEnd = Math.min(maxEnd, item.start_ms + Math.floor(Math.max(0, state.durationMs - sourceIn) / rate));
  }
  if (!Number.isFinite(maxEnd)) maxEnd = Math.max(timelineTotalMs(project), state.durationMs);
  return { minStart, maxEnd };
}

// The first track with room for [at, at + duration); adds one when all are
// taken and the limit allows, as an edit of its own.
export async function findFreeTrack(at, duration) {
  const freeIndex = () =>
    state.project.tracks.findIndex((t) =>
      t.items.every((i) => i.start_ms + i.duration_ms <= at || at + duration <= i.start_ms),
    );
  let idx = freeIndex();
  if (idx >= 0) return idx;
  if (state.project.tracks.length >= MAX_TRACKS) {
    status(
      `Las ${MAX_TRACKS} pistas están ocupadas en el segundo ${Math.round(at / 1000)}. Lleva el cursor a un hueco libre, acorta un elemento o quita una pista.`,
    );
    return null;
  }
  if (!(await applyOps({ op: "add_track" }))) return null;
  idx = freeIndex();
  return idx >= 0 ? idx : null;
}

// Asked once the press has been drawn: sending the whole project costs the
// main thread more than the press's own frame can spare. The drag does not
// snap until the answer arrives anyway.
function fetchMagnets(exceptId) {
  if (!state.snapping || !bridge.available) return Promise.resolve(null);
  const project = state.project;
  return afterNextFrame()
    .then(() => bridge.invoke("project_magnets", { project, exceptId }))
    .catch(() => null);
}

// The first idle moment after the next frame, where the page can tell.
function afterNextFrame() {
  return new Promise((ready) =>
    requestAnimationFrame(() =>
      globalThis.requestIdleCallback ? requestIdleCallback(ready, { timeout: 100 }) : setTimeout(ready, 0),
    ),
  );
}

// ---- painting ----

// The lanes and blocks stay in the page between paints, the blocks keyed by
// item id: a paint after an edit only touches what the edit changed, so a
// press or a release on a full montage costs a few nodes, not all of them.
const blocks = new Map();
const written = new WeakMap();

// An inline style written again with the same value still costs a style
// recalculation of the node; the last value written is remembered instead.
function setStyle(node, prop, value) {
  let last = written.get(node);
  if (!last) written.set(node, (last = {}));
  if (last[prop] === value) return;
  last[prop] = value;
  node.style[prop] = value;
}

function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

function markSelection() {
  const sel = currentSelection();
  for (const b of el.tlLanes.querySelectorAll(".tl-item")) {
    b.classList.toggle("selected", b.dataset.id === sel[0]);
    b.classList.toggle("co-selected", sel.indexOf(b.dataset.id) > 0);
  }
  el.removeItemBtn.disabled = !sel.length;
}

export function renderTimeline() {
  if (!el.tlLanes) return;
  setStyle(el.tlLanes, "width", `${state.zoom * 100}%`);
  const p = state.project;
  if (!p) {
    el.tlLanes.replaceChildren();
    blocks.clear();
    hideTip();
    status("Carga un clip para empezar");
    renderPlayhead();
    for (const tool of clipTools()) tool.disabled = true;
    el.addTrackBtn.disabled = true;
    el.removeItemBtn.disabled = true;
    panels.webcamButton();
    return;
  }
  const total = timelineTotalMs();
  const used = new Set();
  p.tracks.forEach((track, t) => {
    const lane = el.tlLanes.children[t] ?? el.tlLanes.appendChild(makeLane(t));
    lane.classList.remove("target");
    const [head, body] = lane.children;
    setText(head.querySelector(".tl-eye"), track.visible === false ? "◌" : "◉");
    head.querySelector(".tl-remove").disabled = p.tracks.length <= 1;
    body.classList.toggle("hidden", track.visible === false);
    track.items.forEach((item, i) => {
      let b = blocks.get(item.id);
      // A second item with the same id still gets a block of its own.
      if (!b || used.has(b)) {
        b = block(item.id);
        if (!blocks.has(item.id)) blocks.set(item.id, b);
      }
      used.add(b);
      paintBlock(b, item, t, total);
      const inPlace = body.children[i];
      if (inPlace !== b) body.insertBefore(b, inPlace ?? null);
    });
    while (body.children.length > track.items.length) body.lastElementChild.remove();
  });
  while (el.tlLanes.children.length > p.tracks.length) el.tlLanes.lastElementChild.remove();
  for (const [id, b] of blocks) if (!used.has(b)) blocks.delete(id);
  el.addTrackBtn.disabled = p.tracks.length >= MAX_TRACKS;
  for (const tool of clipTools()) tool.disabled = false;
  panels.webcamButton();
  markSelection();
  renderPlayhead();
  renderZoom();
  panels.titleEditor();
  panels.speedControl();
  statusSummary();
  followTip();
}

// The tools that put something on the montage or cut it: nothing to act on
// before a clip is loaded.
function clipTools() {
  return [el.splitBtn, el.addVideoBtn, el.addImageBtn, el.addTitleBtn, el.zoomInsertBtn].filter(Boolean);
}

function statusSummary() {
  const p = state.project;
  if (!p) return;
  const n = allItems().length;
  status(`${p.tracks.length} pista(s) · ${n} elemento(s) · ${(timelineTotalMs() / 1000).toFixed(1)}s`);
}

// A lane is its place: its handlers look the track up when they run, so the
// lane keeps working when the tracks are reordered or removed.
function makeLane(t) {
  const lane = document.createElement("div");
  lane.className = "tl-lane";
  lane.dataset.track = String(t);
  const head = document.createElement("div");
  head.className = "tl-head";
  head.dataset.tip = "Arrastra para cambiar el orden de las pistas";
  const badge = document.createElement("span");
  badge.className = "tl-badge";
  badge.textContent = `P${t + 1}`;
  badge.style.background = TRACK_COLORS[t % TRACK_COLORS.length];
  const eye = document.createElement("button");
  eye.type = "button";
  eye.className = "tl-eye";
  eye.dataset.tip = "Mostrar u ocultar pista";
  eye.setAttribute("aria-label", eye.dataset.tip);
  eye.addEventListener("click", () => {
    const track = state.project?.tracks[t];
    if (!track) return;
    track.visible = track.visible === false;
    markDirty();
    renderTimeline();
    renderAll({ montageChanged: true });
  });
  const removeButton = document.createElement("button");
  removeButton.type = "button";
  removeButton.className = "tl-remove";
  removeButton.dataset.tip = "Quitar esta pista";
  removeButton.setAttribute("aria-label", removeButton.dataset.tip);
  removeButton.textContent = "×";
  removeButton.addEventListener("click", () => applyOps({ op: "remove_track", index: t }));
  head.append("⋮", badge, eye, removeButton);
  head.addEventListener("pointerdown", (e) => {
    if (e.target.closest("button")) return;
    dragTrack(e, t);
  });
  const body = document.createElement("div");
  body.className = "tl-body";
  body.addEventListener("pointerdown", (e) => {
    if (e.target !== body) return;
    const r = body.getBoundingClientRect();
    seekTo(Math.round(clamp((e.clientX - r.left) / r.width, 0, 1) * timelineTotalMs()));
    renderPlayhead();
  });
  lane.append(head, body);
  return lane;
}

function block(id) {
  const b = document.createElement("div");
  b.className = "tl-item";
  b.dataset.id = id;
  const label = document.createElement("span");
  label.className = "tl-label";
  const left = document.createElement("span");
  left.className = "tl-edge left";
  left.dataset.tip = "Arrastra para cambiar por donde empieza";
  const right = document.createElement("span");
  right.className = "tl-edge right";
  right.dataset.tip = "Arrastra para cambiar cuanto dura";
  b.append(left, label, right);
  left.addEventListener("pointerdown", (e) => dragEdge(e, id, "left"));
  right.addEventListener("pointerdown", (e) => dragEdge(e, id, "right"));
  b.addEventListener("pointerdown", (e) => dragBlock(e, id));
  return b;
}

// Also puts back a block that a gesture moved.
function paintBlock(b, item, t, total) {
  let last = written.get(b);
  if (!last) written.set(b, (last = {}));
  const type = `kind-${item.kind?.type ?? "video"}`;
  if (last.type !== type) {
    if (last.type) b.classList.remove(last.type);
    b.classList.add(type);
    last.type = type;
  }
  setStyle(b, "left", `${(item.start_ms / total) * 100}%`);
  setStyle(b, "width", `${(item.duration_ms / total) * 100}%`);
  setStyle(b, "transform", "");
  setStyle(b, "background", TRACK_COLORS[t % TRACK_COLORS.length]);
  const labelText = itemLabel(item);
  const signature = `${labelText}\u0000${item.start_ms}\u0000${item.duration_ms}`;
  if (last.signature === signature) return;
  last.signature = signature;
  b.dataset.tip = `${labelText} · ${formatTime(item.start_ms)} → ${formatTime(item.start_ms + item.duration_ms)}`;
  setText(b.children[1], labelText);
}

// The lanes' width as of the last layout, kept by a resize observer: read
// straight after a paint of the lanes it would force that layout at once.
let lanesWidth = 0;

export function renderPlayhead(t = clockMs()) {
  const ph = el.tlPlayhead;
  if (!ph) return;
  if (!state.project) {
    ph.hidden = true;
    return;
  }
  ph.hidden = false;
  const total = timelineTotalMs();
  const width = lanesWidth || el.tlLanes.scrollWidth || el.tlLanes.clientWidth;
  const frac = clamp(t / total, 0, 1);
  ph.style.left = `${HEAD_WIDTH + frac * Math.max(0, width - HEAD_WIDTH)}px`;
  ph.title = formatTime(t);
  const wrap = el.tlLanesWrap;
  if (state.clock.playing && state.zoom > 1) {
    const x = HEAD_WIDTH + frac * (width - HEAD_WIDTH);
    const margin = wrap.clientWidth * 0.12;
    if (x < wrap.scrollLeft + margin || x > wrap.scrollLeft + wrap.clientWidth - margin) {
      wrap.scrollLeft = x - wrap.clientWidth / 2;
    }
  }
}

function renderZoom() {
  const z = state.zoom;
  el.zoomLevel.textContent = z < 10 ? `${z.toFixed(1).replace(".", ",")}×` : `${Math.round(z)}×`;
  el.zoomOutBtn.disabled = z <= ZOOM_MIN;
  el.zoomInBtn.disabled = z >= ZOOM_MAX;
}

export function applyZoom(newValue, anchorX) {
  const z = clamp(newValue, ZOOM_MIN, ZOOM_MAX);
  if (z === state.zoom) return;
  const wrap = el.tlLanesWrap;
  const anchor = anchorX ?? wrap.clientWidth / 2;
  const scroll = ((wrap.scrollLeft + anchor) / state.zoom) * z - anchor;
  state.zoom = z;
  renderTimeline();
  wrap.scrollLeft = scroll;
}

// ---- gestures ----

// Puts the blocks of a refused gesture back; the repaint would otherwise
// replace the refusal with the lanes' summary before anyone could read it.
function restoreBlocks() {
  const reason = el.tlStatus?.textContent;
  renderTimeline();
  if (reason) status(reason);
}

function laneAt(clientY) {
  for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
    const r = lane.getBoundingClientRect();
    if (clientY >= r.top && clientY < r.bottom) return Number(lane.dataset.track);
  }
  return null;
}

function dragWith(target, e, onMove, onRelease) {
  target.setPointerCapture?.(e.pointerId);
  const move = (ev) => onMove(ev);
  const up = (ev) => {
    target.removeEventListener("pointermove", move);
    target.removeEventListener("pointerup", up);
    target.removeEventListener("pointercancel", up);
    onRelease(ev);
  };
  target.addEventListener("pointermove", move);
  target.addEventListener("pointerup", up);
  target.addEventListener("pointercancel", up);
}

// A press changes the selection and nothing else: only the views that show
// the selection are repainted. The rest of a full refresh (the montage's
// runs, the clock's views, the canvas) would redraw them unchanged.
// The boxes go first: they read their stage's size, which costs nothing
// before anything else has been written.
function paintSelection() {
  panels.deriveLayers();
  panels.boxes();
  markSelection();
  el.splitBtn.disabled = false;
  panels.titleEditor();
  panels.speedControl();
  panels.layerList();
  panels.sizeControls();
}

function dragBlock(e, id) {
  if (e.target.classList.contains("tl-edge") || e.button !== 0) return;
  e.preventDefault();
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    toggleInSelection(id);
    paintSelection();
    return;
  }
  if (!currentSelection().includes(id)) selectOnly(id);
  const group = currentSelection().map((gid) => {
    const f = findItem(gid);
    return { id: gid, start: f.item.start_ms, track: f.track };
  });
  const { item, track } = findItem(id);
  const blockEl = e.currentTarget;
  const body = blockEl.parentElement;
  // Geometry is read before the press writes anything, so that no read
  // forces a layout in the middle of the gesture.
  const width = body.clientWidth;
  const laneHeight = body.parentElement.offsetHeight;
  const total = timelineTotalMs();
  const margin = magnetMargin(total, width);
  const start = item.start_ms;
  let magnets = null;
  fetchMagnets(id).then((m) => (magnets = m));
  let proposed = start;
  let targetTrack = track;
  const x0 = e.clientX;
  paintSelection();
  let pending = null;
  dragWith(
    blockEl,
    e,
    (ev) => {
      const delta = ((ev.clientX - x0) / width) * total;
      let p = Math.max(0, Math.round(start + delta));
      if (magnets?.length) p = snapMove(p, item.duration_ms, magnets, margin);
      proposed = p;
      targetTrack = laneAt(ev.clientY) ?? track;
      // One style write per frame however fast the pointer reports.
      if (pending === null) {
        pending = requestAnimationFrame(() => {
          pending = null;
          setStyle(blockEl, "left", `${(proposed / total) * 100}%`);
          setStyle(blockEl, "transform", `translateY(${(targetTrack - track) * laneHeight}px)`);
          for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
            lane.classList.toggle("target", Number(lane.dataset.track) === targetTrack);
          }
        });
      }
    },
    async () => {
      if (pending !== null) cancelAnimationFrame(pending);
      if (proposed === start && targetTrack === track) {
        renderTimeline();
        return;
      }
      const offset = proposed - start;
      const single = group.length === 1;
      // Members moving the same way are sent front first, so that they do not refuse each other.
      const order = [...group].sort((a, b) => (offset > 0 ? b.start - a.start : a.start - b.start));
      const ops = order.map((m) => ({
        op: "move_item",
        id: m.id,
        start_ms: Math.max(0, m.start + offset),
        track: single && targetTrack !== track ? targetTrack : null,
      }));
      if (!(await applyOps(...ops))) restoreBlocks();
    },
  );
}

function dragEdge(e, id, side) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  const sel = currentSelection();
  if (state.selectedId !== id) {
    state.alsoSelected = sel.filter((s) => s !== id);
    state.selectedId = id;
  }
  const { item, track } = findItem(id);
  const grip = e.currentTarget;
  const blockEl = grip.parentElement;
  const width = blockEl.parentElement.clientWidth;
  const total = timelineTotalMs();
  const margin = magnetMargin(total, width);
  const { minStart, maxEnd } = limitsOf(item, track);
  const oldStart = item.start_ms;
  const oldEnd = item.start_ms + item.duration_ms;
  let magnets = null;
  fetchMagnets(id).then((m) => (magnets = m));
  let start = oldStart;
  let dur = item.duration_ms;
  const x0 = e.clientX;
  paintSelection();
  const snap = (v) => (magnets?.length ? snapTo(v, magnets, margin) : v);
  dragWith(
    grip,
    e,
    (ev) => {
      const delta = ((ev.clientX - x0) / width) * total;
      if (side === "left") {
        start = clamp(snap(Math.round(oldStart + delta)), minStart, oldEnd - MIN_ITEM_MS);
        dur = oldEnd - start;
      } else {
        dur = clamp(snap(Math.round(oldEnd + delta)), oldStart + MIN_ITEM_MS, maxEnd) - oldStart;
      }
      setStyle(blockEl, "left", `${(start / total) * 100}%`);
      setStyle(blockEl, "width", `${(dur / total) * 100}%`);
      status(`${formatTime(start)} → ${formatTime(start + dur)} · ${(dur / 1000).toFixed(1)}s`);
    },
    async () => {
      if (start === oldStart && dur === item.duration_ms) {
        renderTimeline();
        return;
      }
      if (!(await applyOps({ op: "trim_item", id, start_ms: start, duration_ms: dur }))) restoreBlocks();
    },
  );
}

function dragTrack(e, fromTrack) {
  e.preventDefault();
  let toTrack = fromTrack;
  dragWith(
    e.currentTarget,
    e,
    (ev) => {
      toTrack = laneAt(ev.clientY) ?? fromTrack;
      for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
        lane.classList.toggle("target", toTrack !== fromTrack && Number(lane.dataset.track) === toTrack);
      }
    },
    () => {
      if (toTrack !== fromTrack) applyOps({ op: "move_track", from: fromTrack, to: toTrack });
      else renderTimeline();
    },
  );
}

// ---- toolbar ----

export async function splitAtPlayhead() {
  if (await applyOps({ op: "split_all", at_ms: clockMs() })) {
    panels.openSpeedMenu?.();
    status("Tramo cortado. Elige su velocidad de reproducción.");
  }
}

export async function deleteSelectedItem() {
  const sel = currentSelection()
    .map((id) => findItem(id).item)
    .sort((a, b) => b.start_ms - a.start_ms);
  if (sel.length) await applyOps(...sel.map((i) => ({ op: "remove_and_close", id: i.id })));
  state.selectedId = null;
  state.alsoSelected = [];
  renderTimeline();
  renderAll({ montageChanged: true });
}

function toggleSnapping() {
  state.snapping = !state.snapping;
  el.snapBtn.setAttribute("aria-pressed", String(state.snapping));
  status(
    state.snapping
      ? "Los tramos se pegan a los bordes de al lado."
      : "Imantado desactivado: los tramos se mueven libres.",
  );
}

export function wireTimeline() {
  panels.timeline = renderTimeline;
  panels.timelinePlayhead = renderPlayhead;
  panels.timelineSummary = statusSummary;
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      lanesWidth = el.tlLanes.scrollWidth;
      renderPlayhead();
    }).observe(el.tlLanes);
  }
  el.addTrackBtn.addEventListener("click", () => applyOps({ op: "add_track" }));
  el.splitBtn.addEventListener("click", splitAtPlayhead);
  el.snapBtn.addEventListener("click", toggleSnapping);
  el.snapBtn.setAttribute("aria-pressed", String(state.snapping));
  el.removeItemBtn.addEventListener("click", deleteSelectedItem);
  el.zoomOutBtn.addEventListener("click", () => applyZoom(state.zoom / 1.5));
  el.zoomResetBtn.addEventListener("click", () => applyZoom(1));
  el.zoomInBtn.addEventListener("click", () => applyZoom(state.zoom * 1.5));
  el.tlLanesWrap.addEventListener(
    "wheel",
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const r = el.tlLanesWrap.getBoundingClientRect();
      applyZoom(e.deltaY < 0 ? state.zoom * 1.25 : state.zoom / 1.25, e.clientX - r.left);
    },
    { passive: false },
  );
  wireTips();
  renderTimeline();
}

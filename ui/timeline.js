// The multitrack timeline: lanes and blocks drawn from the project, and the
// gestures that become one list of editing operations for the backend. The
// backend validates and applies; the page only decides how far a drag may go
// so that it stops at a limit instead of being refused afterwards.

import { bridge } from "./bridge.js";
import { refreshAll, relojMs, situarEn, velocidadDe } from "./clock.js";
import { clamp, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, MAX_PISTAS, MIN_ITEM_MS, state } from "./state.js";

export const TRACK_COLORS = ["#d94f6a", "#4fb0d9", "#d9b34f", "#7bd94f", "#a54fd9"];
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 40;
const IMAN_PX = 10;
const ANCHO_CABEZA = 64;

const status = (t) => panels.timelineStatus(t);

export function itemLabel(item) {
  const tipo = item?.kind?.type;
  if (tipo === "text") return item.kind.content?.trim() ? item.kind.content : "Rótulo";
  if (tipo === "image") return "Imagen";
  return item?.id ?? "";
}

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

export function seleccionActual() {
  const ids = [state.selectedId, ...(state.alsoSelected ?? [])].filter((id) => id && findItem(id));
  return [...new Set(ids)];
}

export function elegirSolo(id) {
  state.selectedId = id;
  state.alsoSelected = [];
}

export function alternarEnSeleccion(id) {
  const sel = seleccionActual();
  if (sel.includes(id)) {
    const resto = sel.filter((s) => s !== id);
    state.selectedId = resto[0] ?? null;
    state.alsoSelected = resto.slice(1);
  } else if (!state.selectedId) {
    state.selectedId = id;
  } else {
    state.alsoSelected = [...sel.slice(1), id];
  }
}

export function timelineTotalMs(project = state.project) {
  let fin = state.durationMs || 0;
  for (const { item } of allItems(project)) fin = Math.max(fin, item.start_ms + item.duration_ms);
  return Math.max(fin, 1);
}

// Sends the operations as one edit; the answer replaces the page's copy.
export async function applyOps(...ops) {
  if (!bridge.available) {
    status("Requiere la aplicación de escritorio.");
    return false;
  }
  if (ops.length === 0) return true;
  try {
    state.project = await bridge.invoke("project_apply", { project: state.project, ops });
  } catch (err) {
    status(String(err?.message ?? err));
    return false;
  }
  markDirty();
  renderTimeline();
  refreshAll();
  return true;
}

export function imantar(instante, imanes, margen) {
  let mejor = null;
  for (const m of imanes ?? []) {
    const d = Math.abs(m - instante);
    if (d <= margen && (mejor === null || d < Math.abs(mejor - instante))) mejor = m;
  }
  return mejor === null ? instante : mejor;
}

function anchoPistas() {
  const cuerpo = el.tlLanes?.querySelector(".tl-body");
  return cuerpo?.clientWidth || 0;
}

export function margenDeIman(total, ancho = anchoPistas()) {
  const px = ancho ? ancho : 900 * state.zoom;
  return Math.round((IMAN_PX / Math.max(200, px)) * total);
}

export function limitesDe(item, trackIndex, project = state.project) {
  const fin = item.start_ms + item.duration_ms;
  let minStart = 0;
  let maxEnd = Infinity;
  for (const otro of project.tracks[trackIndex].items) {
    if (otro.id === item.id) continue;
    const otroFin = otro.start_ms + otro.duration_ms;
    if (otroFin <= item.start_ms) minStart = Math.max(minStart, otroFin);
    if (otro.start_ms >= fin) maxEnd = Math.min(maxEnd, otro.start_ms);
  }
  if (item.kind?.type === "video") {
    const rate = velocidadDe(item);
    const entrada = item.kind.source_in_ms ?? 0;
    minStart = Math.max(minStart, item.start_ms - Math.floor(entrada / rate));
    maxEnd = Math.min(maxEnd, item.start_ms + Math.floor(Math.max(0, state.durationMs - entrada) / rate));
  }
  if (!Number.isFinite(maxEnd)) maxEnd = Math.max(timelineTotalMs(project), state.durationMs);
  return { minStart, maxEnd };
}

// The first track with room for [at, at + duration); adds one when all are
// taken and the limit allows, as an edit of its own.
export async function findFreeTrack(at, duration) {
  const libre = () =>
    state.project.tracks.findIndex((t) =>
      t.items.every((i) => i.start_ms + i.duration_ms <= at || at + duration <= i.start_ms),
    );
  let idx = libre();
  if (idx >= 0) return idx;
  if (state.project.tracks.length >= MAX_PISTAS) {
    status(
      `Las ${MAX_PISTAS} pistas están ocupadas en el segundo ${Math.round(at / 1000)}. Lleva el cursor a un hueco libre, acorta un elemento o quita una pista.`,
    );
    return null;
  }
  if (!(await applyOps({ op: "add_track" }))) return null;
  idx = libre();
  return idx >= 0 ? idx : null;
}

// Asked once the press has been drawn: sending the whole project costs the
// main thread more than the press's own frame can spare. The drag does not
// snap until the answer arrives anyway.
function pedirImanes(exceptId) {
  if (!state.imantar || !bridge.available) return Promise.resolve(null);
  const project = state.project;
  return trasElCuadro()
    .then(() => bridge.invoke("project_magnets", { project, exceptId }))
    .catch(() => null);
}

// The first idle moment after the next frame, where the page can tell.
function trasElCuadro() {
  return new Promise((listo) =>
    requestAnimationFrame(() =>
      globalThis.requestIdleCallback ? requestIdleCallback(listo, { timeout: 100 }) : setTimeout(listo, 0),
    ),
  );
}

// ---- painting ----

// The lanes and blocks stay in the page between paints, the blocks keyed by
// item id: a paint after an edit only touches what the edit changed, so a
// press or a release on a full montage costs a few nodes, not all of them.
const bloques = new Map();
const escritos = new WeakMap();

// An inline style written again with the same value still costs a style
// recalculation of the node; the last value written is remembered instead.
function estilo(nodo, prop, valor) {
  let previos = escritos.get(nodo);
  if (!previos) escritos.set(nodo, (previos = {}));
  if (previos[prop] === valor) return;
  previos[prop] = valor;
  nodo.style[prop] = valor;
}

function texto(nodo, valor) {
  if (nodo.textContent !== valor) nodo.textContent = valor;
}

function marcarSeleccion() {
  const sel = seleccionActual();
  for (const b of el.tlLanes.querySelectorAll(".tl-item")) {
    b.classList.toggle("selected", b.dataset.id === sel[0]);
    b.classList.toggle("co-selected", sel.indexOf(b.dataset.id) > 0);
  }
  el.removeItemBtn.disabled = !sel.length;
}

export function renderTimeline() {
  if (!el.tlLanes) return;
  estilo(el.tlLanes, "width", `${state.zoom * 100}%`);
  const p = state.project;
  if (!p) {
    el.tlLanes.replaceChildren();
    bloques.clear();
    status("Carga un clip para empezar");
    renderPlayhead();
    el.addTrackBtn.disabled = true;
    el.removeItemBtn.disabled = true;
    return;
  }
  const total = timelineTotalMs();
  const usados = new Set();
  p.tracks.forEach((track, t) => {
    const lane = el.tlLanes.children[t] ?? el.tlLanes.appendChild(carril(t));
    lane.classList.remove("target");
    const [head, body] = lane.children;
    texto(head.querySelector(".tl-eye"), track.visible === false ? "◌" : "◉");
    head.querySelector(".tl-remove").disabled = p.tracks.length <= 1;
    body.classList.toggle("hidden", track.visible === false);
    track.items.forEach((item, i) => {
      let b = bloques.get(item.id);
      // A second item with the same id still gets a block of its own.
      if (!b || usados.has(b)) {
        b = bloque(item.id);
        if (!bloques.has(item.id)) bloques.set(item.id, b);
      }
      usados.add(b);
      pintarBloque(b, item, t, total);
      const enSitio = body.children[i];
      if (enSitio !== b) body.insertBefore(b, enSitio ?? null);
    });
    while (body.children.length > track.items.length) body.lastElementChild.remove();
  });
  while (el.tlLanes.children.length > p.tracks.length) el.tlLanes.lastElementChild.remove();
  for (const [id, b] of bloques) if (!usados.has(b)) bloques.delete(id);
  el.addTrackBtn.disabled = p.tracks.length >= MAX_PISTAS;
  el.splitBtn.disabled = false;
  marcarSeleccion();
  renderPlayhead();
  renderZoom();
  panels.titleEditor();
  panels.speedControl();
  const n = allItems().length;
  status(`${p.tracks.length} pista(s) · ${n} elemento(s) · ${(total / 1000).toFixed(1)}s`);
}

// A lane is its place: its handlers look the track up when they run, so the
// lane keeps working when the tracks are reordered or removed.
function carril(t) {
  const lane = document.createElement("div");
  lane.className = "tl-lane";
  lane.dataset.track = String(t);
  const head = document.createElement("div");
  head.className = "tl-head";
  head.title = "Arrastra para cambiar el orden de las pistas";
  const badge = document.createElement("span");
  badge.className = "tl-badge";
  badge.textContent = `P${t + 1}`;
  badge.style.background = TRACK_COLORS[t % TRACK_COLORS.length];
  const eye = document.createElement("button");
  eye.type = "button";
  eye.className = "tl-eye";
  eye.title = "Mostrar u ocultar pista";
  eye.addEventListener("click", () => {
    const track = state.project?.tracks[t];
    if (!track) return;
    track.visible = track.visible === false;
    markDirty();
    renderTimeline();
    refreshAll();
  });
  const quitar = document.createElement("button");
  quitar.type = "button";
  quitar.className = "tl-remove";
  quitar.title = "Quitar esta pista";
  quitar.textContent = "×";
  quitar.addEventListener("click", () => applyOps({ op: "remove_track", index: t }));
  head.append("⋮", badge, eye, quitar);
  head.addEventListener("pointerdown", (e) => {
    if (e.target.closest("button")) return;
    arrastrarPista(e, t);
  });
  const body = document.createElement("div");
  body.className = "tl-body";
  body.addEventListener("pointerdown", (e) => {
    if (e.target !== body) return;
    const r = body.getBoundingClientRect();
    situarEn(Math.round(clamp((e.clientX - r.left) / r.width, 0, 1) * timelineTotalMs()));
    renderPlayhead();
  });
  lane.append(head, body);
  return lane;
}

function bloque(id) {
  const b = document.createElement("div");
  b.className = "tl-item";
  b.dataset.id = id;
  const label = document.createElement("span");
  label.className = "tl-label";
  const izq = document.createElement("span");
  izq.className = "tl-edge left";
  izq.title = "Arrastra para cambiar por donde empieza";
  const der = document.createElement("span");
  der.className = "tl-edge right";
  der.title = "Arrastra para cambiar cuanto dura";
  b.append(izq, label, der);
  izq.addEventListener("pointerdown", (e) => arrastrarBorde(e, id, "left"));
  der.addEventListener("pointerdown", (e) => arrastrarBorde(e, id, "right"));
  b.addEventListener("pointerdown", (e) => arrastrarBloque(e, id));
  return b;
}

// Also puts back a block that a gesture moved.
function pintarBloque(b, item, t, total) {
  let previos = escritos.get(b);
  if (!previos) escritos.set(b, (previos = {}));
  const tipo = `kind-${item.kind?.type ?? "video"}`;
  if (previos.tipo !== tipo) {
    if (previos.tipo) b.classList.remove(previos.tipo);
    b.classList.add(tipo);
    previos.tipo = tipo;
  }
  estilo(b, "left", `${(item.start_ms / total) * 100}%`);
  estilo(b, "width", `${(item.duration_ms / total) * 100}%`);
  estilo(b, "transform", "");
  estilo(b, "background", TRACK_COLORS[t % TRACK_COLORS.length]);
  const etiqueta = itemLabel(item);
  const firma = `${etiqueta}\u0000${item.start_ms}\u0000${item.duration_ms}`;
  if (previos.firma === firma) return;
  previos.firma = firma;
  b.title = `${etiqueta} · ${formatTime(item.start_ms)} → ${formatTime(item.start_ms + item.duration_ms)}`;
  texto(b.children[1], etiqueta);
}

// The lanes' width as of the last layout, kept by a resize observer: read
// straight after a paint of the lanes it would force that layout at once.
let anchoCarriles = 0;

export function renderPlayhead(t = relojMs()) {
  const ph = el.tlPlayhead;
  if (!ph) return;
  if (!state.project) {
    ph.hidden = true;
    return;
  }
  ph.hidden = false;
  const total = timelineTotalMs();
  const ancho = anchoCarriles || el.tlLanes.scrollWidth || el.tlLanes.clientWidth;
  const frac = clamp(t / total, 0, 1);
  ph.style.left = `${ANCHO_CABEZA + frac * Math.max(0, ancho - ANCHO_CABEZA)}px`;
  ph.title = formatTime(t);
  const wrap = el.tlLanesWrap;
  if (state.clock.playing && state.zoom > 1) {
    const x = ANCHO_CABEZA + frac * (ancho - ANCHO_CABEZA);
    const margen = wrap.clientWidth * 0.12;
    if (x < wrap.scrollLeft + margen || x > wrap.scrollLeft + wrap.clientWidth - margen) {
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

export function aplicarZoom(nuevo, anchorX) {
  const z = clamp(nuevo, ZOOM_MIN, ZOOM_MAX);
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
function devolverBloques() {
  const motivo = el.tlStatus?.textContent;
  renderTimeline();
  if (motivo) status(motivo);
}

function carrilBajo(clientY) {
  for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
    const r = lane.getBoundingClientRect();
    if (clientY >= r.top && clientY < r.bottom) return Number(lane.dataset.track);
  }
  return null;
}

function alSoltar(target, e, mover, soltar) {
  target.setPointerCapture?.(e.pointerId);
  const move = (ev) => mover(ev);
  const up = (ev) => {
    target.removeEventListener("pointermove", move);
    target.removeEventListener("pointerup", up);
    target.removeEventListener("pointercancel", up);
    soltar(ev);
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
function tocarSeleccion() {
  panels.deriveLayers();
  panels.boxes();
  marcarSeleccion();
  el.splitBtn.disabled = false;
  panels.titleEditor();
  panels.speedControl();
  panels.layerList();
  panels.sizeControls();
}

function arrastrarBloque(e, id) {
  if (e.target.classList.contains("tl-edge") || e.button !== 0) return;
  e.preventDefault();
  if (e.ctrlKey || e.metaKey || e.shiftKey) {
    alternarEnSeleccion(id);
    tocarSeleccion();
    return;
  }
  if (!seleccionActual().includes(id)) elegirSolo(id);
  const grupo = seleccionActual().map((gid) => {
    const f = findItem(gid);
    return { id: gid, start: f.item.start_ms, track: f.track };
  });
  const { item, track } = findItem(id);
  const bloqueEl = e.currentTarget;
  const body = bloqueEl.parentElement;
  // Geometry is read before the press writes anything, so that no read
  // forces a layout in the middle of the gesture.
  const ancho = body.clientWidth;
  const altoCarril = body.parentElement.offsetHeight;
  const total = timelineTotalMs();
  const margen = margenDeIman(total, ancho);
  const inicio = item.start_ms;
  let imanes = null;
  pedirImanes(id).then((m) => (imanes = m));
  let propuesto = inicio;
  let destino = track;
  const x0 = e.clientX;
  tocarSeleccion();
  let pendiente = null;
  alSoltar(
    bloqueEl,
    e,
    (ev) => {
      const delta = ((ev.clientX - x0) / ancho) * total;
      let p = Math.max(0, Math.round(inicio + delta));
      if (imanes?.length) {
        const a = imantar(p, imanes, margen);
        const fin = imantar(p + item.duration_ms, imanes, margen);
        const candidatos = [];
        if (a !== p) candidatos.push(a);
        if (fin !== p + item.duration_ms) candidatos.push(fin - item.duration_ms);
        if (candidatos.length === 2 && Math.abs(candidatos[1] - p) < Math.abs(candidatos[0] - p)) candidatos.shift();
        if (candidatos.length) p = Math.max(0, candidatos[0]);
      }
      propuesto = p;
      destino = carrilBajo(ev.clientY) ?? track;
      // One style write per frame however fast the pointer reports.
      if (pendiente === null) {
        pendiente = requestAnimationFrame(() => {
          pendiente = null;
          estilo(bloqueEl, "left", `${(propuesto / total) * 100}%`);
          estilo(bloqueEl, "transform", `translateY(${(destino - track) * altoCarril}px)`);
          for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
            lane.classList.toggle("target", Number(lane.dataset.track) === destino);
          }
        });
      }
    },
    async () => {
      if (pendiente !== null) cancelAnimationFrame(pendiente);
      if (propuesto === inicio && destino === track) {
        renderTimeline();
        return;
      }
      const offset = propuesto - inicio;
      const solo = grupo.length === 1;
      // Members moving the same way are sent front first, so that they do not refuse each other.
      const orden = [...grupo].sort((a, b) => (offset > 0 ? b.start - a.start : a.start - b.start));
      const ops = orden.map((m) => ({
        op: "move_item",
        id: m.id,
        start_ms: Math.max(0, m.start + offset),
        track: solo && destino !== track ? destino : null,
      }));
      if (!(await applyOps(...ops))) devolverBloques();
    },
  );
}

function arrastrarBorde(e, id, lado) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  const sel = seleccionActual();
  if (state.selectedId !== id) {
    state.alsoSelected = sel.filter((s) => s !== id);
    state.selectedId = id;
  }
  const { item, track } = findItem(id);
  const grip = e.currentTarget;
  const bloqueEl = grip.parentElement;
  const ancho = bloqueEl.parentElement.clientWidth;
  const total = timelineTotalMs();
  const margen = margenDeIman(total, ancho);
  const { minStart, maxEnd } = limitesDe(item, track);
  const viejoInicio = item.start_ms;
  const viejoFin = item.start_ms + item.duration_ms;
  let imanes = null;
  pedirImanes(id).then((m) => (imanes = m));
  let inicio = viejoInicio;
  let dur = item.duration_ms;
  const x0 = e.clientX;
  tocarSeleccion();
  const snap = (v) => (imanes?.length ? imantar(v, imanes, margen) : v);
  alSoltar(
    grip,
    e,
    (ev) => {
      const delta = ((ev.clientX - x0) / ancho) * total;
      if (lado === "left") {
        inicio = clamp(snap(Math.round(viejoInicio + delta)), minStart, viejoFin - MIN_ITEM_MS);
        dur = viejoFin - inicio;
      } else {
        dur = clamp(snap(Math.round(viejoFin + delta)), viejoInicio + MIN_ITEM_MS, maxEnd) - viejoInicio;
      }
      estilo(bloqueEl, "left", `${(inicio / total) * 100}%`);
      estilo(bloqueEl, "width", `${(dur / total) * 100}%`);
      status(`${formatTime(inicio)} → ${formatTime(inicio + dur)} · ${(dur / 1000).toFixed(1)}s`);
    },
    async () => {
      if (inicio === viejoInicio && dur === item.duration_ms) {
        renderTimeline();
        return;
      }
      if (!(await applyOps({ op: "trim_item", id, start_ms: inicio, duration_ms: dur }))) devolverBloques();
    },
  );
}

function arrastrarPista(e, desde) {
  e.preventDefault();
  let hacia = desde;
  alSoltar(
    e.currentTarget,
    e,
    (ev) => {
      hacia = carrilBajo(ev.clientY) ?? desde;
      for (const lane of el.tlLanes.querySelectorAll(".tl-lane")) {
        lane.classList.toggle("target", hacia !== desde && Number(lane.dataset.track) === hacia);
      }
    },
    () => {
      if (hacia !== desde) applyOps({ op: "move_track", from: desde, to: hacia });
      else renderTimeline();
    },
  );
}

// ---- toolbar ----

export async function splitAtPlayhead() {
  if (await applyOps({ op: "split_all", at_ms: relojMs() })) {
    panels.openSpeedMenu?.();
    status("Tramo cortado. Elige su velocidad de reproducción.");
  }
}

export async function deleteSelectedItem() {
  const sel = seleccionActual()
    .map((id) => findItem(id).item)
    .sort((a, b) => b.start_ms - a.start_ms);
  if (sel.length) await applyOps(...sel.map((i) => ({ op: "remove_and_close", id: i.id })));
  state.selectedId = null;
  state.alsoSelected = [];
  renderTimeline();
  refreshAll();
}

function toggleImantar() {
  state.imantar = !state.imantar;
  el.snapBtn.setAttribute("aria-pressed", String(state.imantar));
  status(
    state.imantar
      ? "Los tramos se pegan a los bordes de al lado."
      : "Imantado desactivado: los tramos se mueven libres.",
  );
}

export function wireTimeline() {
  panels.timeline = renderTimeline;
  panels.timelinePlayhead = renderPlayhead;
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      anchoCarriles = el.tlLanes.scrollWidth;
      renderPlayhead();
    }).observe(el.tlLanes);
  }
  el.addTrackBtn.addEventListener("click", () => applyOps({ op: "add_track" }));
  el.splitBtn.addEventListener("click", splitAtPlayhead);
  el.snapBtn.addEventListener("click", toggleImantar);
  el.snapBtn.setAttribute("aria-pressed", String(state.imantar));
  el.removeItemBtn.addEventListener("click", deleteSelectedItem);
  el.zoomOutBtn.addEventListener("click", () => aplicarZoom(state.zoom / 1.5));
  el.zoomResetBtn.addEventListener("click", () => aplicarZoom(1));
  el.zoomInBtn.addEventListener("click", () => aplicarZoom(state.zoom * 1.5));
  el.tlLanesWrap.addEventListener(
    "wheel",
    (e) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const r = el.tlLanesWrap.getBoundingClientRect();
      aplicarZoom(e.deltaY < 0 ? state.zoom * 1.25 : state.zoom / 1.25, e.clientX - r.left);
    },
    { passive: false },
  );
  renderTimeline();
}

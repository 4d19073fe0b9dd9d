// Undo by snapshots of the editable state: one road for every kind of edit,
// and no operation can forget its inverse. The snapshot after the last
// change is always at hand, so an edit never has to ask for one before it
// changes anything; it only has to call markDirty afterwards.

import { refreshAll } from "./clock.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";
import { renderProjectState } from "./project-io.js";

export const MAX_HISTORIA = 60;

export const historia = { pasado: [], futuro: [], actual: null };

export function instantanea() {
  return JSON.stringify({
    project: state.project,
    segments: state.segments,
    muteRanges: state.muteRanges,
    imageSources: state.imageSources,
    audioTracks: state.audioTracks,
    words: state.transcriptionWords,
    selectedId: state.selectedId,
  });
}

export function renderHistoryButtons() {
  if (el.undoBtn) el.undoBtn.disabled = historia.pasado.length === 0;
  if (el.redoBtn) el.redoBtn.disabled = historia.futuro.length === 0;
}

export function markDirty() {
  if (historia.actual !== null) {
    historia.pasado.push(historia.actual);
    if (historia.pasado.length > MAX_HISTORIA) historia.pasado.shift();
    historia.futuro.length = 0;
  }
  historia.actual = instantanea();
  renderHistoryButtons();
  panels.zoneVerdict();
  if (!state.dirty) {
    state.dirty = true;
    renderProjectState();
  }
}

// A change of the conversation: unsaved, but never part of the history.
export function markProjectDirtySinHistoria() {
  state.dirty = true;
  renderProjectState();
}

export function reiniciarHistoria() {
  historia.pasado.length = 0;
  historia.futuro.length = 0;
  historia.actual = state.project ? instantanea() : null;
  renderHistoryButtons();
}

export function aplicarInstantanea(json) {
  const s = JSON.parse(json);
  state.project = s.project;
  state.segments = s.segments;
  state.muteRanges = s.muteRanges;
  state.imageSources = s.imageSources;
  state.audioTracks = s.audioTracks;
  state.transcriptionWords = s.words;
  state.selectedId = s.selectedId;
  panels.rebuildCues();
  panels.timeline();
  panels.deriveLayers();
  panels.trimBar();
  panels.trimSelection();
  panels.muteList();
  panels.audioPanel();
  panels.transcript();
  panels.titleEditor();
  panels.speedControl();
  refreshAll();
}

function paso(desde, hacia, mensaje) {
  if (desde.length === 0) return;
  hacia.push(historia.actual);
  historia.actual = desde.pop();
  aplicarInstantanea(historia.actual);
  state.dirty = true;
  renderProjectState();
  renderHistoryButtons();
  panels.timelineStatus(mensaje);
}

export function undo() {
  paso(historia.pasado, historia.futuro, "Deshecho.");
}

export function redo() {
  paso(historia.futuro, historia.pasado, "Rehecho.");
}

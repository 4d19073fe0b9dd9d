// Undo by snapshots of the editable state: one road for every kind of edit,
// and no operation can forget its inverse. The snapshot after the last
// change is always at hand, so an edit never has to ask for one before it
// changes anything; it only has to call markDirty afterwards.

import { renderAll } from "./clock.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const MAX_HISTORY = 60;

export const history = { past: [], future: [], current: null };

export function snapshot() {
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
  if (el.undoBtn) el.undoBtn.disabled = history.past.length === 0;
  if (el.redoBtn) el.redoBtn.disabled = history.future.length === 0;
}

// The notes that tell what one action did; the next edit, undo or redo
// makes them stale, so they give way to it.
function retireActionNotes() {
  if (el.webcamNote) {
    el.webcamNote.textContent = "";
    el.webcamNote.classList.remove("error");
  }
  panels.retireFrameNews();
  panels.timelineSummary();
}

export function markDirty() {
  retireActionNotes();
  if (history.current !== null) {
    history.past.push(history.current);
    if (history.past.length > MAX_HISTORY) history.past.shift();
    history.future.length = 0;
  }
  history.current = snapshot();
  renderHistoryButtons();
  panels.zoneVerdict();
  if (!state.dirty) {
    state.dirty = true;
    panels.dirtyChanged();
  }
}

// A change of the conversation: unsaved, but never part of the history.
export function markDirtyWithoutHistory() {
  state.dirty = true;
  panels.dirtyChanged();
}

export function resetHistory() {
  history.past.length = 0;
  history.future.length = 0;
  history.current = state.project ? snapshot() : null;
  renderHistoryButtons();
}

export function applySnapshot(json) {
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
  renderAll({ montageChanged: true });
}

function step(fromStack, toStack, message) {
  if (fromStack.length === 0) return;
  toStack.push(history.current);
  history.current = fromStack.pop();
  applySnapshot(history.current);
  retireActionNotes();
  // Even a step back to what the file holds leaves the project unsaved: the
  // history does not know what the file holds.
  state.dirty = true;
  panels.dirtyChanged();
  renderHistoryButtons();
  panels.timelineStatus(message);
}

export function undo() {
  step(history.past, history.future, "Deshecho.");
}

export function redo() {
  step(history.future, history.past, "Rehecho.");
}

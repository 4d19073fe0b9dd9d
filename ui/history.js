// Undo by snapshots of the editable state: one road for every kind of edit,
// and no operation can forget its inverse. The snapshot after the last
// change is always at hand, so an edit never has to ask for one before it
// changes anything; it only has to call markDirty afterwards.
//
// The selection is not part of a snapshot: picking an item takes no step, so
// a selection stored with the state would be the one of the moment of some
// older edit. Each step records instead the selection before and after its
// edit, and undo and redo select the items the step changed, found by
// comparing the two snapshots (`selectionAfterStep`).

import { renderAll } from "./clock.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

export const MAX_HISTORY = 60;

// Each entry: {state: the snapshot's JSON, before and after: the selection,
// as a list of ids, before the edit that led to it and once it was made}.
export const history = { past: [], future: [], current: null };

export function snapshot() {
  return JSON.stringify({
    project: state.project,
    segments: state.segments,
    muteRanges: state.muteRanges,
    imageSources: state.imageSources,
    audioTracks: state.audioTracks,
    words: state.transcriptionWords,
  });
}

const liveSelection = () => [state.selectedId, ...(state.alsoSelected ?? [])].filter(Boolean);

function itemsById(project) {
  const out = new Map();
  for (const track of project?.tracks ?? []) for (const item of track.items) out.set(item.id, JSON.stringify(item));
  return out;
}

// The selection a step of the history leaves, going from the project `from`
// to the project `to`: the items the step changed that `to` holds (the one
// the user was on, in `recorded`, when it is among several); when the step
// only added what `to` lacks (an undone insertion), `recorded`, the
// selection on that side of the edit; when it touched no item (a word, a
// mute, the audio), the selection stays `live`, what the user picked last.
// Only ids `to` holds are ever selected.
export function selectionAfterStep(from, to, recorded, live) {
  const a = itemsById(from);
  const b = itemsById(to);
  const changed = [...new Set([...b.keys(), ...a.keys()])].filter((id) => a.get(id) !== b.get(id));
  const present = (ids) => ids.filter((id) => b.has(id));
  if (changed.length === 0) return present(live);
  const kept = present(changed);
  if (kept.length === 0) return present(recorded);
  const onIt = recorded.filter((id) => kept.includes(id));
  return onIt.length ? onIt : [kept[0]];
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

// `selectedBefore`: the selection before the edit, for an edit that changed
// it too (a new item made the selection).
export function markDirty({ selectedBefore } = {}) {
  retireActionNotes();
  if (history.current !== null) {
    history.past.push(history.current);
    if (history.past.length > MAX_HISTORY) history.past.shift();
    history.future.length = 0;
  }
  const after = liveSelection();
  history.current = { state: snapshot(), before: selectedBefore ?? after, after };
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
  const now = liveSelection();
  history.current = state.project ? { state: snapshot(), before: now, after: now } : null;
  renderHistoryButtons();
}

// Restores a snapshot's state with `selection` (a list of ids) selected.
export function applySnapshot(json, selection) {
  const s = JSON.parse(json);
  state.project = s.project;
  state.segments = s.segments;
  state.muteRanges = s.muteRanges;
  state.imageSources = s.imageSources;
  state.audioTracks = s.audioTracks;
  state.transcriptionWords = s.words;
  state.selectedId = selection[0] ?? null;
  state.alsoSelected = selection.slice(1);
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

// `back`: an undo, which leaves the state before the current entry's edit;
// otherwise a redo, which makes the next entry's edit again.
function step(fromStack, toStack, back, message) {
  if (fromStack.length === 0) return;
  const leaving = history.current;
  toStack.push(leaving);
  history.current = fromStack.pop();
  const edit = back ? leaving : history.current;
  const from = JSON.parse(leaving.state).project;
  const to = JSON.parse(history.current.state).project;
  applySnapshot(history.current.state, selectionAfterStep(from, to, back ? edit.before : edit.after, liveSelection()));
  retireActionNotes();
  // Even a step back to what the file holds leaves the project unsaved: the
  // history does not know what the file holds.
  state.dirty = true;
  panels.dirtyChanged();
  renderHistoryButtons();
  panels.timelineStatus(message);
}

export function undo() {
  step(history.past, history.future, true, "Deshecho.");
}

export function redo() {
  step(history.future, history.past, false, "Rehecho.");
}

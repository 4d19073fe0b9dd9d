import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { history, markDirty, MAX_HISTORY, redo, resetHistory, undo } from "../../../ui/history.js";
import { state } from "../../../ui/state.js";

globalThis.requestAnimationFrame = () => 0;

const item = (content) => ({
  id: "t",
  kind: { type: "text", content },
  start_ms: 0,
  duration_ms: 1000,
  dest: { x: 0, y: 0, width: 10, height: 10 },
});

beforeEach(() => {
  state.durationMs = 1000;
  state.segments = [];
  state.project = { tracks: [{ visible: true, items: [item("0")] }] };
  state.assistant.conversation = [];
  state.dirty = false;
  resetHistory();
});

const texto = () => state.project.tracks[0].items[0].kind.content;
function edit(content) {
  state.project.tracks[0].items[0].kind.content = content;
  markDirty();
}

test("61 changes can be undone 60 times, no more", () => {
  for (let i = 1; i <= 61; i += 1) edit(String(i));
  assert.equal(history.past.length, MAX_HISTORY);
  let steps = 0;
  while (history.past.length) {
    undo();
    steps += 1;
  }
  assert.equal(steps, 60);
  assert.equal(texto(), "1");
  undo();
  assert.equal(texto(), "1");
});

test("undo and redo walk the history; a new change empties the redo list", () => {
  edit("a");
  edit("b");
  undo();
  assert.equal(texto(), "a");
  redo();
  assert.equal(texto(), "b");
  undo();
  undo();
  assert.equal(texto(), "0");
  edit("c");
  assert.equal(history.future.length, 0);
  redo();
  assert.equal(texto(), "c");
});

test("undo marks unsaved and never touches the conversation", () => {
  edit("a");
  state.dirty = false;
  state.assistant.conversation.push({ quien: "yo", texto: "hola", estado: null });
  undo();
  assert.equal(state.dirty, true);
  assert.equal(state.assistant.conversation.length, 1);
});

test("undo and redo leave the project unsaved, even back at the saved state", () => {
  edit("a");
  state.dirty = false; // what a save does
  edit("b");
  undo();
  assert.equal(state.dirty, true, "back at the file's own state");
  state.dirty = false;
  redo();
  assert.equal(state.dirty, true);
});

test("hiding a track then moving an item: one undo brings the item back, the track stays hidden", () => {
  state.project.tracks[0].visible = false;
  markDirty();
  state.project.tracks[0].items[0].dest.x = 500;
  markDirty();
  undo();
  assert.equal(state.project.tracks[0].items[0].dest.x, 0);
  assert.equal(state.project.tracks[0].visible, false);
});

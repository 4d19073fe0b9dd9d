import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { history, markDirty, MAX_HISTORY, redo, resetHistory, selectionAfterStep, undo } from "../../../ui/history.js";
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
  state.selectedId = null;
  state.alsoSelected = [];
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

// Projects as lists of [id, content]; a step goes from the first to the second.
const project = (...items) => ({ tracks: [{ visible: true, items: items.map(([id, content]) => ({ ...item(content), id })) }] });

test("the selection a step leaves: the items it changed, else the recorded one, else the live one", () => {
  const cases = [
    // what, from, to, recorded, live, expected
    ["the one item changed, whatever was picked since", project(["a", "1"], ["b", "2"]), project(["a", "1"], ["b", "3"]), ["b"], ["a"], ["b"]],
    ["several changed: the one the user was on", project(["a", "1"], ["b", "2"]), project(["a", "0"], ["b", "0"]), ["b"], [], ["b"]],
    ["several changed, none recorded: the first", project(["a", "1"], ["b", "2"]), project(["a", "0"], ["b", "0"]), ["c"], [], ["a"]],
    ["a group moved: the group", project(["a", "1"], ["b", "2"], ["c", "3"]), project(["a", "0"], ["b", "0"], ["c", "3"]), ["b", "a"], [], ["b", "a"]],
    ["an insertion undone: what was selected before it", project(["a", "1"], ["n", ""]), project(["a", "1"]), ["a"], ["n"], ["a"]],
    ["an insertion undone with nothing selected before it", project(["a", "1"], ["n", ""]), project(["a", "1"]), [], ["n"], []],
    ["an insertion redone: the new item", project(["a", "1"]), project(["a", "1"], ["n", ""]), ["a"], ["a"], ["n"]],
    ["a removal undone: the item back", project(["a", "1"]), project(["a", "1"], ["r", "x"]), [], [], ["r"]],
    ["a removal redone: nothing that is gone", project(["a", "1"], ["r", "x"]), project(["a", "1"]), ["r"], ["r"], []],
    ["no item touched: the live selection stays", project(["a", "1"], ["b", "2"]), project(["a", "1"], ["b", "2"]), ["a"], ["b"], ["b"]],
    ["no item touched, the live one gone", project(["a", "1"]), project(["a", "1"]), [], ["z"], []],
  ];
  for (const [what, from, to, recorded, live, expected] of cases) {
    assert.deepEqual(selectionAfterStep(from, to, recorded, live), expected, what);
  }
});

// Two titles; picking one takes no step. Undo and redo go to the title the
// step changed, never to the one selected at an older edit.
test("undo and redo select the item they change, not the selection of an older edit", () => {
  state.project = project(["uno", "Uno"], ["dos", "Dos"]);
  resetHistory();
  const type = (id, content) => {
    state.selectedId = id;
    state.project.tracks[0].items.find((i) => i.id === id).kind.content = content;
    markDirty();
  };
  const seen = () => [state.selectedId, ...state.project.tracks[0].items.map((i) => i.kind.content)];
  type("uno", "Unoa");
  type("dos", "Dosb");
  undo();
  assert.deepEqual(seen(), ["dos", "Unoa", "Dos"], "the undone edit's title");
  state.selectedId = "uno"; // picked, no step
  redo();
  assert.deepEqual(seen(), ["dos", "Unoa", "Dosb"], "the redone edit's title");
  undo();
  undo();
  assert.deepEqual(seen(), ["uno", "Uno", "Dos"]);
  state.selectedId = null;
  state.project.tracks[0].visible = false; // a step that changes no item
  markDirty();
  state.selectedId = "dos";
  undo();
  assert.deepEqual(seen(), ["dos", "Uno", "Dos"], "a step that changed no item leaves the pick alone");
});

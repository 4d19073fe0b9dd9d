import assert from "node:assert/strict";
import { test } from "node:test";

import { caretAfter, onTypedText, showText } from "../../../ui/field-text.js";

test("the caret after a change of the field's text", () => {
  const cases = [
    // what, before, after, caret, expected
    ["undo of a typed letter", "Hola", "Hol", 4, 3],
    ["redo of it: after the letter again", "Hol", "Hola", 3, 4],
    ["redo of a letter that repeats the one before", "aa", "aaa", 2, 3],
    ["before the change it stays", "Hola mundo", "Hola mund", 2, 2],
    ["after the change it keeps its distance from the end", "Hola mundo", "Hla mundo", 7, 6],
    ["at the end after a change before it", "Hola mundo", "Hla mundo", 10, 9],
    ["inside a replaced stretch: at its new end", "gato", "perro", 2, 4],
    ["to an empty text", "Hola", "", 4, 0],
    ["from an empty text", "", "Hola", 0, 4],
    // A character of two UTF-16 units changes whole, even when one unit stays.
    ["same high unit: the caret goes past the character", "x\u{1F600}", "x\u{1F601}", 1, 3],
    ["same low unit: never between the two units", "a\u{10000}b", "a\u{10400}b", 1, 3],
    ["same low unit, caret at the end", "a\u{10000}b", "a\u{10400}b", 4, 4],
  ];
  for (const [what, before, after, caret, expected] of cases) {
    assert.equal(caretAfter(before, after, caret), expected, what);
  }
});

function field(value, { focused, caret = value.length } = {}) {
  const f = {
    value,
    selectionStart: caret,
    selectionEnd: caret,
    moves: 0,
    setSelectionRange(a, b) {
      f.selectionStart = a;
      f.selectionEnd = b;
      f.moves += 1;
    },
  };
  f.ownerDocument = { activeElement: focused ? f : null };
  return f;
}

test("a field is written only when it shows something else, and keeps the caret when focused", () => {
  // Typing: the state holds what the field shows, so nothing moves under the caret.
  const typing = field("Hola", { focused: true, caret: 2 });
  showText(typing, "Hola");
  assert.deepEqual([typing.value, typing.selectionEnd, typing.moves], ["Hola", 2, 0]);

  const undone = field("Hola", { focused: true });
  showText(undone, "Hol");
  assert.deepEqual([undone.value, undone.selectionStart, undone.selectionEnd], ["Hol", 3, 3]);

  const idle = field("Hola");
  showText(idle, "Hol");
  assert.deepEqual([idle.value, idle.moves], ["Hol", 0]);
});

// The events of a field as each browser sends them: [type, the field's text
// after it, isComposing of an input, its inputType (insertText, or
// insertCompositionText when it composes, unless given)]. What reaches
// `commit` is what the montage and the history get; like the page, it takes
// an unchanged text as no change.
test("a composed character is committed once, and nothing of its composition before", () => {
  const typed = (text) => [["input", text, false]];
  const cases = [
    ["plain keys", [...typed("c"), ...typed("ca")], ["c", "ca"]],
    [
      "Chromium: the last input before compositionend",
      [
        ...typed("caf"),
        ["compositionstart", "caf"],
        ["input", "caf\u00b4", true],
        ["input", "caf\u00e9", true],
        ["compositionend", "caf\u00e9"],
        ...typed("caf\u00e9s"),
      ],
      ["caf", "caf\u00e9", "caf\u00e9s"],
    ],
    [
      "WebKitGTK: the mark taken away and the composition ended, then the letter and a second end",
      [
        ...typed("caf"),
        ["compositionstart", "caf"],
        ["input", "caf\u00b4", true],
        ["input", "caf", true, "deleteCompositionText"],
        ["compositionend", "caf"],
        ["input", "caf\u00e9", true, "insertFromComposition"],
        ["compositionend", "caf\u00e9"],
      ],
      ["caf", "caf\u00e9"],
    ],
    [
      "an input after compositionend, not composing",
      [["compositionstart", ""], ["input", "\u00b4", true], ["compositionend", "\u00e9"], ["input", "\u00e9", false]],
      ["\u00e9"],
    ],
    ["a composition given up", [...typed("a"), ["compositionstart", "a"], ["input", "a\u00b4", true], ["compositionend", "a"]], ["a"]],
    [
      "an input method's input events that do not say they compose",
      [
        ["compositionstart", ""],
        ["input", "n", false, "insertCompositionText"],
        ["input", "\u00f1", false, "insertCompositionText"],
        ["compositionend", "\u00f1"],
      ],
      ["\u00f1"],
    ],
    [
      "Chromium: a composition dropped without its end (the field written under a waiting accent), then keys",
      [...typed("ca"), ["compositionstart", "ca"], ["input", "ca\u00b4", true], ["input", "cax", false], ["input", "caxy", false]],
      ["ca", "cax", "caxy"],
    ],
    [
      "WebKitGTK: a dead key then a letter it does not go on: both committed as one",
      [
        ...typed("caf"),
        ["compositionstart", "caf"],
        ["input", "caf\u00b4", true],
        ["input", "caf", true, "deleteCompositionText"],
        ["compositionend", "caf"],
        ["input", "caf\u00b4x", true, "insertFromComposition"],
        ["compositionend", "caf\u00b4x"],
        ...typed("caf\u00b4xy"),
      ],
      ["caf", "caf\u00b4x", "caf\u00b4xy"],
    ],
  ];
  for (const [what, events, expected] of cases) {
    const f = new EventTarget();
    f.value = "";
    let held = "";
    const commits = [];
    onTypedText(f, (text) => {
      if (text === held) return;
      held = text;
      commits.push(text);
    });
    for (const [type, value, isComposing, inputType] of events) {
      f.value = value;
      const e = new Event(type);
      if (type === "input") {
        Object.defineProperty(e, "isComposing", { value: isComposing });
        Object.defineProperty(e, "inputType", { value: inputType ?? (isComposing ? "insertCompositionText" : "insertText") });
      }
      f.dispatchEvent(e);
    }
    assert.deepEqual(commits, expected, what);
  }
});

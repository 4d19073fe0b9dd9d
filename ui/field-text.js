// A text field shows the state even while it has the focus: after an undo, a
// redo or any other change that did not come from the field itself. A field
// left behind the state would make the next key continue from a text the
// montage no longer holds, and the change would be lost without a sign.

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;

// Where a caret at `caret` of `before` belongs once the field holds `after`.
// Before the changed stretch it stays; after it, it keeps its distance from
// the end; inside it or at its edge, it goes to the end of the new stretch,
// where a field's own undo and redo leave it. No stretch edge splits a
// character made of two UTF-16 units.
export function caretAfter(before, after, caret) {
  const shortest = Math.min(before.length, after.length);
  let head = 0;
  while (head < shortest && before[head] === after[head]) head += 1;
  if (head > 0 && isHigh(before.charCodeAt(head - 1))) head -= 1;
  let tail = 0;
  while (tail < shortest - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail += 1;
  if (tail > 0 && isLow(after.charCodeAt(after.length - tail))) tail -= 1;
  if (caret < head) return caret;
  if (caret > before.length - tail) return Math.max(0, caret + after.length - before.length);
  return after.length - tail;
}

// Shows `text` in the field. The field is written only when it shows
// something else, so typing (whose own text the state already holds) never
// has its field rewritten under it, nor its caret moved.
export function showText(field, text) {
  if (field.value === text) return;
  if (field.ownerDocument.activeElement !== field) {
    field.value = text;
    return;
  }
  const at = caretAfter(field.value, text, field.selectionEnd ?? field.value.length);
  field.value = text;
  field.setSelectionRange(at, at);
}

// Calls `commit` with the field's text after each change the user has
// finished: a key, a paste, and a character an accent's dead key or an input
// method composes, once it is composed. What a composition shows on its way
// (the "´" waiting for its vowel) stays in the field: it never reaches the
// montage, and the composed character is one change like any typed one.
// Browsers end a composition in different orders: Chromium sends the last
// `input` before `compositionend`; WebKitGTK ends a dead key's composition
// twice, the second time with an `input` of its own in between. So every
// `compositionend` commits, and `commit` takes a text equal to the one it
// holds as no change.
// Each input says itself whether it belongs to a composition; none is
// dropped for a composition said to be open earlier. A composition can end
// without its `compositionend`: Chromium drops it without a word when the
// field is written under it (an undo pressed while an accent waits), and
// the keys after it are plain ones.
export function onTypedText(field, commit) {
  field.addEventListener("compositionend", () => commit(field.value));
  field.addEventListener("input", (e) => {
    if (!composes(e)) commit(field.value);
  });
}

// An input method's inputs name the composition in their type
// (insertCompositionText, deleteCompositionText, insertFromComposition)
// even where they do not say they compose.
function composes(e) {
  return Boolean(e.isComposing) || /Composition/.test(e.inputType ?? "");
}

// The timeline's status and the cut readout keep boxes of their own size,
// so that a message moves no control. A message longer than its box is
// laid whole over what lies beside the box, in a note drawn by the page,
// for as long as the box holds it. The window's own `title` tooltip would
// not do: WebKitGTK moves or hides it only when the pointer moves.

// The narrowest note: a box in a narrow window may lie partly past its
// edge, and a long message would make a tall column.
const NOTE_MIN_WIDTH = 150;
// The note's padding, so that its text lies where the box's text lies.
const PAD_X = 6;
const PAD_Y = 3;

// `upward`: the note grows up from the box's foot (a box at the page's foot).
export function keepWhole(box, { upward = false } = {}) {
  const note = document.createElement("div");
  note.className = "whole-message";
  note.hidden = true;
  // The box holds the same words for whoever reads the page aloud.
  note.setAttribute("aria-hidden", "true");
  document.body.append(note);
  const place = () => {
    const r = box.getBoundingClientRect();
    const cut =
      r.width > 0 &&
      r.height > 0 &&
      (box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1);
    note.hidden = !cut;
    if (!cut) return;
    const style = getComputedStyle(box);
    note.textContent = box.textContent;
    for (const p of ["color", "fontFamily", "fontSize", "fontWeight", "lineHeight"]) note.style[p] = style[p];
    // Over the box and to its right, not over the controls before it.
    const left = Math.max(0, Math.min(r.left - PAD_X, innerWidth - NOTE_MIN_WIDTH));
    const right = Math.min(innerWidth, Math.max(r.right + PAD_X, left + NOTE_MIN_WIDTH));
    note.style.left = `${left}px`;
    note.style.width = `${right - left}px`;
    note.style.top = upward ? "" : `${r.top - PAD_Y}px`;
    note.style.bottom = upward ? `${innerHeight - r.bottom - PAD_Y}px` : "";
  };
  new MutationObserver(place).observe(box, { childList: true, characterData: true, subtree: true, attributes: true });
  new ResizeObserver(place).observe(box);
  window.addEventListener("resize", place);
  // The timeline's toolbar scrolls sideways in a narrow window.
  document.addEventListener("scroll", place, true);
  return note;
}

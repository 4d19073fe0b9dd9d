import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

// A shell whose answers the cases choose, put in place before the bridge loads.
const calls = [];
let answers = {};
globalThis.window = {
  __CORVANTA__: {
    invoke(command, args) {
      calls.push([command, args]);
      const a = answers[command];
      return typeof a === "function" ? a(args) : a === undefined ? Promise.reject("sin respuesta") : Promise.resolve(a);
    },
    listen() {},
    fileUrl: (p) => p,
  },
};

const almacen = new Map();
let almacenRoto = false;
globalThis.localStorage = {
  getItem(k) {
    if (almacenRoto) throw new Error("bloqueado");
    return almacen.has(k) ? almacen.get(k) : null;
  },
  setItem: (k, v) => almacen.set(k, String(v)),
  removeItem: (k) => almacen.delete(k),
};
const vars = {};
globalThis.document = {
  documentElement: { style: { setProperty: (k, v) => (vars[k] = v) } },
  createElement: () => ({}),
};

const cs = await import("../../../ui/caption-style.js");
const cp = await import("../../../ui/captions-panel.js");
const { el, state } = await import("../../../ui/state.js");
const { panels } = await import("../../../ui/panels.js");

function control(value = "") {
  return {
    value,
    checked: false,
    textContent: "",
    options: [],
    classList: { toggle() {}, add() {}, remove() {} },
    replaceChildren(...kids) {
      this.options = kids;
    },
    addEventListener() {},
  };
}
for (const id of ["capMaxWords", "capMaxChars", "capGapBreak", "capMaxDur", "capMinDur", "capFont", "capSize"]) {
  el[id] = control();
  el[`${id}Out`] = control();
}
for (const id of ["capColor", "capHighlight", "capOutline", "capOutlineW", "capBottom", "capBold", "capUpper"]) {
  el[id] = control();
  el[`${id}Out`] = control();
}

const DEFECTO = {
  font_name: "Segoe UI",
  font_size: 96,
  color_rgb: 16777215,
  highlight_rgb: 14241642,
  outline_rgb: 0,
  outline_width: 6,
  bold: true,
  margin_bottom: 420,
  uppercase: true,
};

const warnings = [];
console.warn = (...a) => warnings.push(a.join(" "));

beforeEach(() => {
  almacen.clear();
  almacenRoto = false;
  calls.length = 0;
  warnings.length = 0;
  for (const k of Object.keys(vars)) delete vars[k];
  answers = { caption_style_default: DEFECTO };
  state.captionStyle = null;
  state.fonts = [];
});

test("the style is the core's default under the remembered fields, key by key", async () => {
  const cases = [
    ["nothing stored", null, DEFECTO, DEFECTO, 0],
    ["two fields", '{"font_size":128,"uppercase":false}', DEFECTO, { ...DEFECTO, font_size: 128, uppercase: false }, 0],
    ["keys of both sides", '{"gone":1,"bold":false}', { ...DEFECTO, shadow: 2 }, { ...DEFECTO, shadow: 2, bold: false }, 0],
    ["unparsable", "{font_size:", DEFECTO, DEFECTO, 1],
    ["an array", "[1,2]", DEFECTO, DEFECTO, 0],
    ["storage throws", "throws", DEFECTO, DEFECTO, 1],
  ];
  for (const [name, stored, core, want, warned] of cases) {
    almacen.clear();
    warnings.length = 0;
    state.captionStyle = null;
    almacenRoto = stored === "throws";
    if (stored && !almacenRoto) almacen.set(cs.STYLE_KEY, stored);
    answers.caption_style_default = core;
    await cs.loadCaptionStyle();
    assert.deepEqual(state.captionStyle, want, name);
    assert.equal(warnings.length, warned, name);
  }
  assert.equal(vars["--cap-font"], '"Segoe UI"');
  assert.equal(vars["--cap-ratio"], "0.0379");
  assert.equal(vars["--cap-outline-em"], "0.0625em");
  assert.equal(vars["--cap-bottom"], "21.875%");
  assert.equal(vars["--cap-highlight"], "#d94f6a");
});

test("a style that exists is never replaced, and without the core none is invented", async () => {
  state.captionStyle = { ...DEFECTO, font_name: "Del proyecto" };
  await cs.loadCaptionStyle();
  assert.equal(calls.length, 0);
  assert.equal(state.captionStyle.font_name, "Del proyecto");

  state.captionStyle = null;
  delete answers.caption_style_default;
  await cs.loadCaptionStyle();
  assert.equal(state.captionStyle, null);
  assert.deepEqual(vars, {});
  cs.writeCaptionStyle();
  cs.readCaptionStyle();
  assert.equal(almacen.has(cs.STYLE_KEY), false, "a null style stores nothing");
});

test("the font list holds the installed fonts and the style's own, sorted, once each", async () => {
  state.fonts = [{ name: "Roboto" }, { name: "Arial" }, { name: "Segoe UI" }];
  await cs.loadCaptionStyle();
  assert.deepEqual(el.capFont.options.map((o) => o.value), ["Arial", "Roboto", "Segoe UI"]);
  assert.equal(el.capFont.value, "Segoe UI");
  state.fonts = [];
  cs.renderCaptionFonts();
  assert.deepEqual(el.capFont.options.map((o) => o.value), ["Segoe UI"]);
});

test("the rhythm: stored numbers only, and the shortest never passes the longest", () => {
  for (const [stored, want] of [
    ['{"max_words":7,"otra":1}', { ...cs.DEFAULT_RHYTHM, max_words: 7 }],
    ['{"max_words":"seis"}', cs.DEFAULT_RHYTHM],
    ["no es json", cs.DEFAULT_RHYTHM],
  ]) {
    almacen.set(cs.RHYTHM_KEY, stored);
    cs.loadCaptionGrouping();
    assert.deepEqual(state.captionGrouping, want, stored);
  }
  let regroupings = 0;
  panels.rebuildCues = () => regroupings++;
  Object.assign(el.capMaxWords, { value: "8" });
  Object.assign(el.capMaxDur, { value: "1000" });
  Object.assign(el.capMinDur, { value: "3000" });
  cs.readCaptionGrouping();
  assert.equal(state.captionGrouping.max_words, 8);
  assert.equal(state.captionGrouping.min_duration_ms, 1000);
  assert.equal(el.capMinDur.value, "1000");
  assert.equal(el.capMinDurOut.textContent, "1000");
  assert.equal(JSON.parse(almacen.get(cs.RHYTHM_KEY)).max_words, 8);
  assert.equal(regroupings, 1);
});

test("colours and the words sent for grouping", () => {
  assert.equal(cs.rgbToHex(0xd94f6a), "#d94f6a");
  assert.equal(cs.rgbToHex(0x1abcdef), "#abcdef");
  assert.equal(cs.rgbToHex(0), "#000000");
  assert.equal(cs.hexToRgb("#D94F6A"), 14241642);
  assert.equal(cs.hexToRgb("#ffffff"), 0xffffff);
  const words = [
    { start_ms: 900, end_ms: 1200, text: "dos", removed: false },
    { start_ms: 100, end_ms: 400, text: "uno", removed: false },
    { start_ms: 500, end_ms: 500, text: "vacía", removed: false },
    { start_ms: 600, end_ms: 800, text: "  ", removed: false },
    { start_ms: 1300, end_ms: 1500, text: "fuera", removed: true },
  ];
  assert.deepEqual(cp.wordsToGroup(words), [
    { start_ms: 100, end_ms: 400, text: "uno" },
    { start_ms: 900, end_ms: 1200, text: "dos" },
  ]);
});

test("regrouping asks the core, and with every word removed asks nothing", async () => {
  el.captionLayer = { replaceChildren() {}, innerHTML: "" };
  el.optCaptions = { checked: true };
  state.captionGrouping = { ...cs.DEFAULT_RHYTHM };
  state.transcriptionWords = [{ start_ms: 0, end_ms: 300, text: "hola", removed: true }];
  state.cues = [{ start_ms: 0, end_ms: 300, words: [] }];
  await cp.rebuildCaptionCues();
  assert.deepEqual(state.cues, []);
  assert.equal(calls.length, 0);

  state.transcriptionWords[0].removed = false;
  const cue = { start_ms: 0, end_ms: 700, words: [{ start_ms: 0, end_ms: 300, text: "hola" }] };
  answers.caption_cues = [cue];
  await cp.rebuildCaptionCues();
  assert.deepEqual(calls, [["caption_cues", { words: [{ start_ms: 0, end_ms: 300, text: "hola" }], grouping: state.captionGrouping }]]);
  assert.deepEqual(state.cues, [cue]);
  cp.renderCaption(100);
  assert.equal(el.captionLayer.innerHTML, '<span class="word active">hola</span>');

  delete answers.caption_cues;
  await cp.rebuildCaptionCues();
  assert.deepEqual(state.cues, [], "a failed grouping leaves no cues");
  assert.equal(state.transcriptionWords.length, 1);
});

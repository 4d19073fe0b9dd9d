// The assistant column of the real page in headless Chromium against
// `corvanta-clip serve`. The AI tools and winget cannot run here, nor can
// whisper-cli hear anything without a speech model: the stand-ins of
// tests/stand-ins answer in their place, linked into a folder of the test's
// own on the serve process's PATH so that each test decides which tools are
// present (ctest runs this file with the editor that has no recogniser
// beside it).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { ASISTENTE_SISTEMA } from "../../ui/assistant-logic.js";
import { makeClip, openEditor, pageState, recordQuestions, scaled, skipReason, tempDir, until } from "./support.mjs";
import { openTarget, TARGETS, targetSkipReason } from "./targets.mjs";

const opts = { skip: skipReason ?? false, timeout: scaled(240000) };
const STAND_INS = resolve(dirname(fileURLToPath(import.meta.url)), "../stand-ins");
const BASE_PATH = process.env.PATH;
const TOOLS = ["claude", "codex", "kimi", "gemini", "ollama"];

// The serve process inherits this process's environment.
function setEnv(vars) {
  for (const key of Object.keys(process.env)) {
    if (key.startsWith("CVT_AI_") || key.startsWith("CVT_WINGET_") || key.startsWith("CVT_STANDIN_")) {
      delete process.env[key];
    }
  }
  Object.assign(process.env, vars);
}

function toolFolder(dir, names) {
  const bin = join(dir, "bin");
  mkdirSync(bin, { recursive: true });
  for (const name of names) link(bin, name);
  process.env.PATH = `${bin}:${STAND_INS}:${BASE_PATH}`;
  return bin;
}

function link(bin, name) {
  const target = name === "winget" ? join(STAND_INS, "winget", "winget") : join(STAND_INS, "ai", "ai-tool");
  symlinkSync(target, join(bin, name));
}

function installModel(dir) {
  const folder = join(dir, "data", "com.corvantastudio.corvantaclipedit", "models", "whisper");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "ggml-base.bin"), Buffer.concat([Buffer.from("lmgg"), Buffer.alloc(60, 1)]));
}

function runs(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const turns = (page) =>
  page.evaluate(async () =>
    (await import("/state.js")).state.assistant.conversation.map((t) => [t.quien, t.texto, t.estado ?? null]),
  );
const lastTurn = async (page) => (await turns(page)).at(-1);
// A message sent after the conversation held `before` turns has its answer:
// the user's turn is there (the page adds it and starts waiting together,
// so a look before the send began cannot pass) and the wait is over.
const answered = (page, before, what) =>
  until(page, async (n) => {
    const a = (await import("/state.js")).state.assistant;
    return a.conversation.length > n && !a.waiting;
  }, before, { what });
const cards = (page) =>
  page.$$eval(".connector-card", (list) =>
    list.map((c) => [c.dataset.connector, c.querySelector(".connector-badge").textContent, c.querySelector(".connector-install")?.textContent ?? null]),
  );
const options = (page) => page.$$eval("#assistantModel option", (list) => list.map((o) => o.textContent));

async function openColumn(page) {
  await page.click("#assistantBtn");
  await until(page, () => document.querySelectorAll(".connector-card").length === 5, null, { what: "the cards" });
}

async function closeColumn(page) {
  await page.click("#assistantBtn");
  assert.equal(await page.getAttribute("#assistantBtn", "aria-pressed"), "false");
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
}

async function waitGone(pid, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!processGone(pid)) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

async function recordAlerts(page) {
  await page.evaluate(() => {
    const tell = window.alert;
    window.__alerts = [];
    window.alert = (t) => {
      window.__alerts.push(String(t));
      return tell(t);
    };
  });
}

test("the column, its connectors, the chooser, the self-test and the install", opts, async () => {
  const dir = tempDir();
  setEnv({ CVT_WINGET_INSTALL: "kimi" });
  const bin = toolFolder(dir, TOOLS);
  const ed = await openEditor({ dir, viewport: { width: 900, height: 640 } });
  const { page } = ed;
  try {
    assert.equal(await page.getAttribute("#assistantBtn", "aria-pressed"), "false");
    assert.equal(await page.isHidden("#assistant"), true);
    await openColumn(page);
    assert.equal(await page.getAttribute("#assistantBtn", "aria-pressed"), "true");
    assert.equal(await page.isVisible("#assistant"), true);
    // The fourth column fits the smallest window.
    const right = await page.evaluate(() => document.getElementById("assistant").getBoundingClientRect().right);
    assert.ok(right <= 900, `the column ends at ${right}`);

    assert.deepEqual(await cards(page), TOOLS.map((id) => [id, "LISTO", null]));
    assert.deepEqual(await options(page), [
      "Claude · tu cuenta",
      "ChatGPT · tu cuenta",
      "Kimi · tu cuenta · sin memoria",
      "Gemini · tu cuenta · sin memoria",
    ]);
    assert.equal(await page.inputValue("#assistantModel"), "claude");
    assert.equal(await text(page, "assistantCost"), "sin coste extra");
    await closeColumn(page);
    assert.equal(await page.isHidden("#assistant"), true);

    // The list is loaded again each time the column opens.
    rmSync(join(bin, "kimi"));
    rmSync(join(bin, "gemini"));
    writeFileSync(join(bin, "gemini"), "#!/bin/sh\nexit 1\n", { mode: 0o755 });
    rmSync(join(bin, "claude"));
    await openColumn(page);
    await until(page, () => document.querySelector(".connector-badge").textContent === "NO INSTALADO", null, {
      what: "the list loaded again",
    });
    assert.deepEqual(await cards(page), [
      ["claude", "NO INSTALADO", "Instalar"],
      ["codex", "LISTO", null],
      ["kimi", "NO INSTALADO", "Instalar"],
      ["gemini", "NO ARRANCA", null],
      ["ollama", "LISTO", null],
    ]);
    assert.deepEqual(await options(page), ["ChatGPT · tu cuenta"]);
    assert.equal(await page.inputValue("#assistantModel"), "codex");

    // Self-test: one row per step, then the button offers another go.
    await page.click("#assistantConnectorsTab");
    const codex = '.connector-card[data-connector="codex"]';
    await page.click(`${codex} .connector-test`);
    await until(page, (s) => document.querySelector(`${s} .connector-test`).textContent === "Probar otra vez", codex, {
      what: "the self-test",
    });
    const rows = await page.$$eval(`${codex} .selftest-step`, (list) =>
      list.map((r) => [r.querySelector(".selftest-mark").textContent, r.querySelector(".selftest-line span:nth-child(2)").textContent]),
    );
    assert.deepEqual(rows.map((r) => r[1]), [
      "Encontrar el programa",
      "Preguntarle la versión",
      "Preparar las instrucciones",
      "Arrancar el programa",
      "Enviarle la pregunta",
      "Recibir la respuesta",
    ]);
    assert.deepEqual(rows.map((r) => r[0]), ["✓", "✓", "✓", "✓", "✓", "✗"]);
    assert.match(await page.textContent(`${codex} .selftest`), /\d+ ms/);
    assert.match(await page.textContent(`${codex} .selftest`), /No contestó nada, y tampoco dio un error\./);

    // With winget (a stand-in here) the card is ready after the list is
    // loaded again; on Linux nothing is asked first.
    await recordAlerts(page);
    const kimi = '.connector-card[data-connector="kimi"]';
    link(bin, "winget");
    await page.click(`${kimi} .connector-install`);
    await until(page, (s) => document.querySelector(`${s} .connector-badge`)?.textContent === "LISTO", kimi, {
      what: "kimi installed",
    });
    assert.deepEqual(await page.evaluate(() => [window.__questions, window.__alerts]), [[], []]);

    // With none answering.
    for (const name of ["codex", "kimi", "ollama"]) rmSync(join(bin, name), { force: true });
    rmSync(join(dir, "data", "WinGet"), { recursive: true, force: true });
    await closeColumn(page);
    await openColumn(page);
    await until(page, () => document.querySelector("#assistantModel option").textContent === "Ningún conector disponible");
    assert.deepEqual(await options(page), ["Ningún conector disponible"]);
    assert.equal(await page.isDisabled("#assistantModel"), true);
    assert.equal(await text(page, "assistantCost"), "");
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

const HAND_INSTALL =
  "Kimi se instala a mano en este sistema: instálalo para que «kimi» esté en el PATH y vuelve a abrir el asistente para verlo listo.";
const NO_TOOL = "Ningún modelo responde en este equipo: la pestaña Conectores dice qué falta.";
const entryNote = (page) =>
  page.evaluate(() => {
    const n = document.getElementById("assistantEntryNote");
    return [n.hidden ? null : n.textContent, document.getElementById("assistantInput").disabled];
  });

for (const target of TARGETS) {
  const targetOpts = { skip: targetSkipReason(target) ?? false, timeout: scaled(240000) };

  test(`${target}: with no tool the chat box says why and the install says how by hand; a tool's unreadable lines are told in the chat`, targetOpts, async () => {
    const dir = tempDir();
    setEnv({ CVT_AI_LONG_LINES: "1" });
    const bin = toolFolder(dir, []);
    const ed = await openTarget(target, { dir });
    const { page } = ed;
    try {
      await recordQuestions(page);
      await recordAlerts(page);
      await page.click("#assistantBtn");
      await until(page, () => document.querySelectorAll(".connector-card").length === 5, null, { what: "the cards" });
      assert.deepEqual(await entryNote(page), [NO_TOOL, true]);

      await page.click("#assistantConnectorsTab");
      await page.click('.connector-card[data-connector="kimi"] .connector-install');
      await until(page, () => window.__alerts.length === 1, null, { what: "the alert" });
      assert.deepEqual(await page.evaluate(() => [window.__questions, window.__alerts]), [[], [HAND_INSTALL]]);
      assert.equal(
        await page.evaluate(() => document.querySelector('.connector-card[data-connector="kimi"] .connector-install').textContent),
        "Instalar",
      );

      // Installed by hand, the panel opened again: the chat box is ready.
      link(bin, "claude");
      await page.click("#assistantBtn");
      await page.click("#assistantBtn");
      await until(page, () => document.querySelector(".connector-badge").textContent === "LISTO", null, { what: "claude ready" });
      await page.click("#assistantChatTab");
      assert.deepEqual(await entryNote(page), [null, false]);

      // A line past the bound and one that is not UTF-8 are told before the
      // answer, which arrives whole.
      await page.evaluate(() => {
        document.getElementById("assistantInput").value = "hola";
      });
      const before = (await turns(page)).length;
      await page.click("#assistantSendBtn");
      await answered(page, before, "the answer");
      assert.deepEqual(await turns(page), [
        ["tu", "hola", null],
        ["asistente", "Claude mandó una parte de la respuesta de más de 8 MiB; me la salto y sigo con el resto.", "error"],
        ["asistente", "Claude mandó una parte de la respuesta que no es texto válido; me la salto y sigo con el resto.", "error"],
        ["asistente", "eco: hola", null],
      ]);
    } finally {
      await ed.close();
    }
  });
}

test("chat: the conversation, one-shot answers, relief, saved with the project and closed by another clip", opts, async () => {
  const dir = tempDir();
  const log = join(dir, "tools.log");
  setEnv({
    CVT_AI_LOG: log,
    CVT_AI_STREAM_PAUSE_CLAUDE: "1",
    CVT_AI_RESULT_CLAUDE: "respuesta completa",
    CVT_AI_STDOUT_KIMI: "respuesta de kimi",
    CVT_AI_EXIT_CODEX: "1",
    CVT_AI_STDERR_CODEX: "sin sesión",
  });
  toolFolder(dir, TOOLS);
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2, width: 320, height: 180 });
  const other = makeClip(join(dir, "dos.mp4"), { seconds: 2, width: 320, height: 180 });
  const project = join(dir, "charla.cvtclip");
  const ed = await openEditor({ dir, dialogs: [clip, project, other, project] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await openColumn(page);

    await page.fill("#assistantInput", "hola");
    await page.press("#assistantInput", "Enter");
    await until(page, async () => (await import("/state.js")).state.assistant.conversation.at(-1)?.texto === "…", null, {
      what: "the waiting turn",
    });
    assert.equal(await page.isDisabled("#assistantInput"), true);
    await until(page, async () => (await import("/state.js")).state.assistant.conversation.at(-1)?.texto === "eco: hola", null, {
      what: "the streamed text",
    });
    await until(page, async () => !(await import("/state.js")).state.assistant.waiting, null, { what: "the result" });
    assert.deepEqual(await turns(page), [
      ["tu", "hola", null],
      ["asistente", "respuesta completa", null],
    ]);
    const conversation = runs(log).find((r) => r.pid);
    assert.equal(conversation.tool, "claude");
    assert.equal(conversation.args[7].endsWith("asistente-sistema.txt"), true);

    // kimi answers one question at a time.
    await page.selectOption("#assistantModel", "kimi");
    assert.deepEqual(await turns(page), [], "changing connector closes the conversation");
    assert.equal(await waitGone(conversation.pid), true);
    const before = (await turns(page)).length;
    await page.fill("#assistantInput", "¿y tú?");
    await page.click("#assistantSendBtn");
    await answered(page, before, "kimi");
    assert.deepEqual(await lastTurn(page), ["asistente", "respuesta de kimi", null]);

    // codex fails: the chat goes on with the next one that keeps a conversation.
    await page.selectOption("#assistantModel", "codex");
    await page.fill("#assistantInput", "otra");
    await page.press("#assistantInput", "Enter");
    await until(page, async () => {
      const a = (await import("/state.js")).state.assistant;
      return !a.waiting && a.conversation.at(-1)?.texto === "respuesta completa";
    }, null, { what: "the relief" });
    assert.deepEqual((await turns(page)).slice(-3), [
      ["tu", "otra", null],
      ["asistente", "ChatGPT ha fallado: ChatGPT: sin sesión. Sigo con Claude.", "error"],
      ["asistente", "respuesta completa", null],
    ]);
    assert.equal(await page.inputValue("#assistantModel"), "claude");
    const saved = await turns(page);

    // Saved with the project.
    await page.click("#saveProjectBtn");
    await until(page, async () => !(await import("/state.js")).state.dirty, null, { what: "the save" });
    const file = JSON.parse(readFileSync(project, "utf8"));
    assert.deepEqual(file.conversation.map((t) => [t.quien, t.texto, t.estado]), saved);

    // Another clip closes the conversation and its program.
    const live = runs(log).filter((r) => r.pid).at(-1);
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, other, { what: "the other clip" });
    assert.deepEqual(await turns(page), []);
    assert.equal(await waitGone(live.pid), true, "the conversation's program is gone");

    // The opened project shows its conversation again.
    await page.click("#openProjectBtn");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the project" });
    assert.deepEqual(await turns(page), saved);
    assert.equal(await page.locator("#assistantConversation .turn").count(), saved.length);
    assert.deepEqual(ed.errors, []);
  } finally {
    await ed.close();
  }
});

// One word per second, each 800 ms long; word 10 runs from 10 to 12 s and
// word 30 from 30 to 31 s, so two cuts over them fall on those stretches.
test("a message too long for kimi's single argument is refused with the limit before kimi starts", opts, async () => {
  const dir = tempDir();
  const log = join(dir, "tools.log");
  setEnv({ CVT_AI_LOG: log, CVT_AI_STDOUT_KIMI: "respuesta de kimi" });
  toolFolder(dir, ["kimi"]);
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2, width: 320, height: 180 });
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await openColumn(page);
    await until(page, () => document.getElementById("assistantModel").value === "kimi", null, { what: "kimi chosen" });
    const before = (await turns(page)).length;
    await page.fill("#assistantInput", "a".repeat(140000));
    await page.click("#assistantSendBtn");
    await answered(page, before, "the answer");
    const [who, reply, estado] = await lastTurn(page);
    assert.deepEqual([who, estado], ["asistente", "error"]);
    assert.match(reply, /^Kimi no admite mensajes tan largos: como mucho 131071 bytes y este ocupa \d+\. Acórtalo o pregunta a otro asistente\.$/);
    assert.deepEqual(runs(log).filter((r) => r.args[0] !== "--version"), [], "kimi was never asked");
  } finally {
    await ed.close();
  }
});

function sixtySeconds() {
  const words = [];
  for (let s = 0; s < 58; s += 1) {
    const end = s === 10 ? 12000 : s * 1000 + 800;
    if (s === 11) continue;
    words.push([s * 1000, end, ` p${s}`]);
  }
  return words;
}

// The steps share one editor on a one-minute transcribed clip, each from
// where the last one left the montage and the conversation.
describe("review tasks: proposals checked, applied as edits that undo, states saved", { skip: opts.skip }, () => {
  let log;
  let answers;
  let ed;
  let page;
  const say = (obj) => writeFileSync(answers, JSON.stringify(obj));
  before(async () => {
    const dir = tempDir();
    log = join(dir, "tools.log");
    answers = join(dir, "answers.json");
    setEnv({ CVT_AI_LOG: log, CVT_AI_ANSWERS_FILE: answers, CVT_STANDIN_WORDS: JSON.stringify(sixtySeconds()) });
    toolFolder(dir, ["kimi"]);
    installModel(dir);
    const clip = makeClip(join(dir, "largo.mp4"), { seconds: 60, width: 160, height: 90 });
    const project = join(dir, "tareas.cvtclip");
    ed = await openEditor({ dir, dialogs: [clip, project, project] });
    page = ed.page;
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await openColumn(page);
  }, { timeout: opts.timeout });
  after(() => ed?.close());

  const task = async (key) => {
    const before = (await turns(page)).length;
    await page.click(`.assistant-task[data-task="${key}"]`);
    await until(
      page,
      async (n) => {
        const a = (await import("/state.js")).state.assistant;
        return !a.waiting && !a.reading && a.conversation.length > n && a.conversation.at(-1).texto !== "…";
      },
      before,
      { what: `the task ${key}`, timeout: 60000 },
    );
    return lastTurn(page);
  };
  const words = async () => (await pageState(page)).transcriptionWords.map((w) => w.text);
  const segments = async () => (await pageState(page)).segments;
  const undo = async () => {
    await page.click("#tlStatus");
    await page.keyboard.press("Control+z");
  };

  test("the clip is transcribed first; corrections are sent with the instructions, applied and undone", opts, async () => {
    assert.equal(await page.getAttribute('.assistant-task[data-task="subtitulos"]', "title"), "Transcribirá el clip primero");
    assert.equal(await page.inputValue("#assistantModel"), "kimi");

    // Corrections, on a clip transcribed first.
    say({ "SUBTITULOS. Estas": '{"correcciones":[{"indice":1,"texto":" P1! "},{"indice":2,"texto":"p2"}]}' });
    assert.deepEqual(await task("subtitulos"), ["asistente", "1 palabras cambian. Los tiempos no se tocan.", null]);
    assert.equal((await words()).length, 57);
    assert.equal((await turns(page)).some((t) => t[1].startsWith("Primero transcribo")), false);
    const sent = runs(log).at(-1);
    assert.equal(sent.args[0], "-p");
    const [instructions, message] = sent.args[1].split("\n\n---\n\n");
    assert.equal(instructions, ASISTENTE_SISTEMA);
    assert.equal(instructions.split("\n").length, 49);
    assert.match(message, /^CORREGIR SUBTITULOS\. Estas son las palabras, una por línea,.*\n\n0 \[0\.0\] p0\n1 \[1\.0\] p1\n/s);
    assert.equal(await page.textContent("#assistantConversation .assistant-lines"), "p1 → P1!");
    await page.click(".assistant-apply");
    await until(page, async () => (await import("/state.js")).state.transcriptionWords[1].text === "P1!");
    await until(page, async () => (await import("/state.js")).state.cues.some((c) => c.words.some((w) => w.text === "P1!")));
    assert.equal(await page.textContent(".turn-resolved"), "✓ Aplicado · Ctrl+Z lo deshace");
    await undo();
    await until(page, async () => (await import("/state.js")).state.transcriptionWords[1].text === "p1", null, {
      what: "the corrections undone",
    });
    assert.deepEqual(ed.errors, []);
  });

  test("a proposed clip kept trims the montage to its single segment, and undoes", opts, async () => {
    // A clip: the single kept segment.
    say({ "CLIPS. Estas": 'Mira: {"clips":[{"desde":12,"hasta":20,"porque":" remonta "},{"desde":18,"hasta":25,"porque":"otro"}]}' });
    assert.deepEqual(await task("clips"), ["asistente", "1 momento. Quedarte con uno recorta el clip a ese tramo.", null]);
    assert.equal(await page.textContent(".assistant-clip p"), "remonta");
    await page.click(".assistant-keep");
    assert.deepEqual(await segments(), [{ startMs: 13000, endMs: 26800 }]);
    assert.equal(await text(page, "tlStatus"), "Clip recortado a 0:13 – 0:26.");
    assert.equal(await page.textContent(".assistant-keep"), "Ver");
    await undo();
    assert.deepEqual(await segments(), [{ startMs: 0, endMs: 60000 }]);
    assert.deepEqual(ed.errors, []);
  });

  test("two silence cuts are applied as one undo step", opts, async () => {
    // Two silence cuts, one undo step.
    say({ "SILENCIOS. Estas": '{"quitar":[{"desde":10,"hasta":10},{"desde":29,"hasta":29}]}' });
    const cut = await task("silencios");
    assert.equal(cut[1], "2 tramos, 2.8s en total. O se quitan todos o ninguno.");
    assert.equal(await page.textContent('.turn:last-child .assistant-apply'), "Aplicar 2");
    await page.click(".turn:last-child .assistant-apply");
    await until(page, async () => (await import("/state.js")).state.segments.length === 3, null, { what: "the cuts" });
    assert.deepEqual(await segments(), [
      { startMs: 0, endMs: 10000 },
      { startMs: 12000, endMs: 30000 },
      { startMs: 30800, endMs: 60000 },
    ]);
    await undo();
    assert.deepEqual(await segments(), [{ startMs: 0, endMs: 60000 }]);
    assert.deepEqual(ed.errors, []);
  });

  test("titles go to free tracks, adding them; with five full tracks none is placed and the status says why", opts, async () => {
    // Titles go to free tracks, adding them.
    say({ "ROTULOS. Estas": '{"rotulos":[{"en":0,"texto":"uno"},{"en":0,"texto":"dos"}]}' });
    assert.deepEqual(await task("rotulos"), ["asistente", "2 rótulos, cada uno en su propia pista.", null]);
    const tracksBefore = (await pageState(page)).project.tracks.length;
    await page.click(".turn:last-child .assistant-apply");
    await until(page, async () => (await import("/state.js")).state.assistant.conversation.at(-1).estado === "aplicado", null, {
      what: "the titles",
    });
    const titled = (await pageState(page)).project.tracks.map((t) => t.items.map((i) => i.kind.content ?? i.kind.type));
    assert.equal(titled.length, tracksBefore + 2);
    assert.deepEqual(titled.slice(-2), [["uno"], ["dos"]]);

    // Five full tracks at one second: none placed, and the status says why.
    await page.evaluate(async () => {
      const { applyOps } = await import("/model.js");
      const item = (id) => ({
        id,
        kind: { type: "text", content: id, font_path: null, font_size: 96, color_rgb: 0xffffff },
        start_ms: 0,
        duration_ms: 5000,
        dest: { x: 0, y: 0, width: 100, height: 100 },
        source_rect: null,
      });
      const { state } = await import("/state.js");
      while (state.project.tracks.length < 5) await applyOps({ op: "add_track" });
      const free = (t) => t.items.every((i) => i.start_ms + i.duration_ms <= 1000 || 3500 <= i.start_ms);
      const ops = [];
      state.project.tracks.forEach((t, track) => {
        if (free(t)) ops.push({ op: "insert", track, item: item(`relleno${track}`) });
      });
      await applyOps(...ops);
    });
    say({ "ROTULOS. Estas": '{"rotulos":[{"en":1,"texto":"a"},{"en":1,"texto":"b"},{"en":1,"texto":"c"}]}' });
    await task("rotulos");
    const itemsBefore = (await pageState(page)).project.tracks.flatMap((t) => t.items).length;
    await page.click(".turn:last-child .assistant-apply");
    await until(page, (t) => document.getElementById("tlStatus").textContent === t,
      "Las 5 pistas están ocupadas en el segundo 1. Lleva el cursor a un hueco libre, acorta un elemento o quita una pista.",
      { what: "the five-track text" });
    assert.equal((await pageState(page)).project.tracks.flatMap((t) => t.items).length, itemsBefore);
    assert.deepEqual(ed.errors, []);
  });

  test("discarding changes nothing", opts, async () => {
    // Discarding changes nothing.
    say({ "SILENCIOS. Estas": '{"quitar":[{"desde":3,"hasta":4}]}' });
    await task("silencios");
    await page.click(".turn:last-child .assistant-discard");
    assert.equal(await page.textContent(".turn:last-child .turn-resolved"), "Descartado. Nada ha cambiado.");
    assert.deepEqual(await segments(), [{ startMs: 0, endMs: 60000 }]);
    assert.deepEqual(ed.errors, []);
  });

  test("answers that cannot be used are told as errors and change nothing", opts, async () => {
    // Answers that cannot be used.
    say({ "CLIPS. Estas": "No veo nada claro." });
    assert.deepEqual(await task("clips"), ["asistente", "No he entendido la respuesta. Vuelve a pedírselo.", "error"]);
    say({ "CLIPS. Estas": '{"clips":[{"desde":{"x":1},"hasta":2}]}' });
    const refused = await task("clips");
    assert.equal(refused[2], "error");
    assert.match(refused[1], /tramos/);
    say({ "ROTULOS. Estas": '{"rotulos":[{"en":18446744073709551615,"texto":"x"}]}' });
    assert.equal((await task("rotulos"))[2], "error");
    assert.deepEqual(await segments(), [{ startMs: 0, endMs: 60000 }]);
    assert.deepEqual(ed.errors, []);
  });

  test("the proposals' states survive saving and opening", opts, async () => {
    // States survive saving and opening.
    const states = (await turns(page)).map((t) => t[2]);
    assert.ok(states.includes("aplicado") && states.includes("descartado"));
    await page.click("#saveProjectBtn");
    await until(page, async () => !(await import("/state.js")).state.dirty, null, { what: "the save" });
    await page.click("#openProjectBtn");
    await until(page, async () => (await import("/state.js")).state.assistant.conversation.length > 0, null, {
      what: "the project again",
    });
    assert.deepEqual((await turns(page)).map((t) => t[2]), states);
    assert.equal(await page.locator(".assistant-apply").count(), 0, "a reopened proposal cannot be applied");
    assert.deepEqual(ed.errors, []);
  });

  test("sound tags only: nothing is sent", opts, async () => {
    // Sound tags only: nothing is sent.
    await page.evaluate(async () => {
      const { state } = await import("/state.js");
      state.transcriptionWords = ["[música]", "*risas*", "[aplausos]", "(ruido)", "[música]"].map((text, i) => ({
        start_ms: i * 1000,
        end_ms: i * 1000 + 500,
        text,
        removed: false,
      }));
    });
    const sentBefore = runs(log).length;
    const quiet = await task("rotulos");
    assert.match(quiet[1], /^En este clip casi no se habla: la transcripción son efectos y risas, no frases\./);
    assert.equal(quiet[2], null);
    assert.deepEqual((await turns(page)).at(-2), ["tu", "Pon rótulos a partir de lo que digo", null]);
    assert.equal(runs(log).length, sentBefore);
    assert.deepEqual(ed.errors, []);
  });
});

// Tools still running whose command line names `marker` (the hanging tool
// passes its own path on to its helper).
function runningWith(marker) {
  let n = 0;
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(marker)) n++;
    } catch {
      // gone meanwhile
    }
  }
  return n;
}

async function waitFor(check, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}
const waitNoneWith = (marker) => waitFor(() => runningWith(marker) === 0);

// Sends a message and waits until the page has taken it (the wait itself may
// be over before a look sees it).
async function ask(page, text) {
  const before = (await turns(page)).length;
  await page.fill("#assistantInput", text);
  await page.press("#assistantInput", "Enter");
  await until(page, async (n) => (await import("/state.js")).state.assistant.conversation.length > n, before, { what: "the message" });
}

const idle = (page, what) => until(page, async () => !(await import("/state.js")).state.assistant.waiting, null, { what });

test("a tool that never answers: the stop button ends it and keeps the chat; a question ends at its bound", opts, async () => {
  const dir = tempDir();
  setEnv({ CVT_AI_RESULT_CLAUDE: "respuesta completa", CVT_AI_HANG_CLAUDE: "para ya", CVT_AI_HANG_KIMI: "espera" });
  const bound = process.env.CORVANTA_ASSISTANT_BOUND_SECONDS;
  // Never a whole number of minutes, which the sentence would say in minutes.
  const seconds = Math.ceil(scaled(6000) / 1000);
  process.env.CORVANTA_ASSISTANT_BOUND_SECONDS = String(seconds % 60 === 0 ? seconds + 1 : seconds);
  const bin = toolFolder(dir, ["claude", "kimi"]);
  const clip = makeClip(join(dir, "uno.mp4"), { seconds: 2, width: 320, height: 180 });
  const ed = await openEditor({ dir, dialogs: [clip] });
  const { page } = ed;
  try {
    await page.click("#dropzone");
    await until(page, async (p) => (await import("/state.js")).state.sourcePath === p, clip, { what: "the clip" });
    await openColumn(page);

    // The conversation: the stop ends the program and its helper; what was said stays.
    await ask(page, "hola");
    await idle(page, "the first answer");
    assert.equal(await page.isHidden("#assistantStopBtn"), true);
    await ask(page, "para ya");
    assert.equal(await waitFor(() => runningWith(bin) >= 2), true, "the tool and its helper wait");
    assert.equal(await page.isVisible("#assistantStopBtn"), true);
    assert.equal(await page.isDisabled("#assistantInput"), true);
    await page.click("#assistantStopBtn");
    await idle(page, "the stop");
    assert.deepEqual(await turns(page), [
      ["tu", "hola", null],
      ["asistente", "respuesta completa", null],
      ["tu", "para ya", null],
      ["asistente", "Detenido. Puedes escribir otra vez.", "error"],
    ]);
    assert.equal(await waitNoneWith(bin), true, "the program and its helper are gone");
    assert.equal(await page.isDisabled("#assistantInput"), false);
    await ask(page, "sigue");
    await idle(page, "the answer after the stop");
    assert.deepEqual((await turns(page)).length, 6);
    assert.deepEqual(await lastTurn(page), ["asistente", "respuesta completa", null]);

    // A one-shot question: stopped at once, no other model steps in.
    await page.selectOption("#assistantModel", "kimi");
    assert.equal(await waitNoneWith(bin), true, "the conversation's program is gone");
    await ask(page, "espera");
    assert.equal(await waitFor(() => runningWith(bin) >= 2), true, "the question's tool and its helper wait");
    await page.click("#assistantStopBtn");
    await idle(page, "the stopped question");
    assert.deepEqual(await turns(page), [
      ["tu", "espera", null],
      ["asistente", "Detenido. Puedes escribir otra vez.", "error"],
    ]);
    // Well before the question's bound: the stop ended it.
    assert.equal(await waitNoneWith(bin), true, "the question's tool is gone");

    // Left alone, it ends at its bound with a sentence, and the next model answers.
    await ask(page, "espera otra vez");
    await until(page, async () => (await import("/state.js")).state.assistant.conversation.some((t) => t.estado === "error" && t.texto.includes("no contestó")), null, {
      what: "the bound",
      timeout: 60000,
    });
    await idle(page, "the relief");
    assert.deepEqual((await turns(page)).slice(-3), [
      ["tu", "espera otra vez", null],
      ["asistente", `Kimi ha fallado: Kimi no contestó en ${process.env.CORVANTA_ASSISTANT_BOUND_SECONDS} segundos y lo he parado. Sigo con Claude.`, "error"],
      ["asistente", "respuesta completa", null],
    ]);
    assert.deepEqual(ed.errors, []);
  } finally {
    if (bound === undefined) delete process.env.CORVANTA_ASSISTANT_BOUND_SECONDS;
    else process.env.CORVANTA_ASSISTANT_BOUND_SECONDS = bound;
    await ed.close();
  }
});

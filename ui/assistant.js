// The assistant column: the connectors the user has, the chat with one of
// them, and the four review tasks whose proposals become ordinary edits.
// What can be decided without the page lives in assistant-logic.js.

import {
  ASISTENTE_MAX_PALABRAS,
  ASISTENTE_SISTEMA,
  applyCount,
  buildClips,
  buildCorrections,
  buildCuts,
  buildTitles,
  checkRequest,
  choosable,
  chooseConnector,
  clockText,
  connectorBadge,
  KINDS,
  liveWords,
  modelLabel,
  proposalLines,
  proposalText,
  readAnswer,
  reliefConnector,
  TAREAS,
} from "./assistant-logic.js";
import { bridge } from "./bridge.js";
import { renderAll, seekTo } from "./clock.js";
import { rebuildCaptionCues, renderTranscript, transcribeClip } from "./captions-panel.js";
import { markDirty, markDirtyWithoutHistory } from "./history.js";
import { applyOps } from "./model.js";
import { panels } from "./panels.js";
import { el, OUTPUT, state } from "./state.js";
import { findFreeTrack } from "./timeline.js";
import { segmentsToDto } from "./trim-bar.js";

const TITLE_MS = 2500;
const DESKTOP_ONLY = "Esto requiere la aplicación de escritorio.";
const NO_MODEL = "No hay ningún modelo elegido. Mira la pestaña Conectores y prueba la conexión desde ahí.";
const PENDING = "…";
const TRANSCRIBE_FIRST = "Transcribirá el clip primero";
const NO_ENGINE =
  "Para esto hace falta saber qué se dice en el clip, y no encuentro el motor de transcripción. Ninguno de estos modelos puede escuchar el audio por su cuenta.";
const TRANSCRIBING = "Primero transcribo el clip, que es de donde saco lo que se dice…";
const EMPTY_TRANSCRIPT = "La transcripción salió vacía: puede que el clip no tenga voz.";
const NO_SPEECH =
  "En este clip casi no se habla: la transcripción son efectos y risas, no frases. Las cuatro tareas trabajan sobre lo que se dice, así que aquí no sacarían nada. Si el clip sí tiene voz, prueba a transcribir con el modelo small; y si no la tiene, pídeme otra cosa por escrito.";
const APPLIED = "✓ Aplicado · Ctrl+Z lo deshace";
const DISCARDED = "Descartado. Nada ha cambiado.";
const STOPPED = "Detenido. Puedes escribir otra vez.";
// Why the chat box is disabled when no connector can be chosen.
const NO_TOOL = "Ningún modelo responde en este equipo: la pestaña Conectores dice qué falta.";
// winget exists only on Windows: elsewhere the editor installs nothing and
// the backend answers how to do it by hand, so there is nothing to ask first.
const INSTALLS_WITH_WINGET = !/Linux/i.test(globalThis.navigator?.platform ?? "");
// How long a conversation's answer may keep silent before it is stopped.
const CONVERSATION_BOUND_MS = 10 * 60 * 1000;

const a = state.assistant;
const errText = (err) => String(err?.message ?? err);
const connectorById = (id) => a.connectors.find((c) => c.id === id) ?? null;
const lastTurn = () => a.conversation[a.conversation.length - 1] ?? null;

// Which request is awaited: an answer to an earlier one, stopped since,
// is dropped.
let ticket = 0;
let silence = null;

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

function addTurn(quien, texto, estado = null) {
  const turn = { quien, texto, estado };
  a.conversation.push(turn);
  changed();
  return turn;
}

// The conversation is part of the document, never of the undo history.
function changed() {
  markDirtyWithoutHistory();
  renderConversation();
}

// ---- the column ----

function setOpen(open) {
  a.open = open;
  el.assistantBtn.setAttribute("aria-pressed", String(open));
  el.assistant.hidden = !open;
  el.layout?.classList.toggle("with-assistant", open);
  if (open) loadConnectors();
  globalThis.dispatchEvent?.(new Event("resize"));
}

function showTab(tab) {
  const chat = tab === "chat";
  el.assistantChatTab.classList.toggle("active", chat);
  el.assistantConnectorsTab.classList.toggle("active", !chat);
  el.assistantChatTab.setAttribute("aria-selected", String(chat));
  el.assistantConnectorsTab.setAttribute("aria-selected", String(!chat));
  el.assistantChat.hidden = !chat;
  el.assistantConnectors.hidden = chat;
}

// ---- connectors ----

export async function loadConnectors() {
  if (!bridge.available) {
    a.connectors = [];
    el.assistantConnectorsNote.textContent = "Los conectores requieren la aplicación de escritorio.";
    renderConnectors();
    return;
  }
  let list;
  try {
    list = await bridge.invoke("assistant_connectors");
  } catch (err) {
    a.connectors = [];
    el.assistantConnectorsNote.textContent = errText(err);
    renderConnectors();
    return;
  }
  a.connectors = Array.isArray(list) ? list : [];
  a.loaded = true;
  el.assistantConnectorsNote.textContent = "";
  a.connector = chooseConnector(a.connectors, a.connector);
  renderConnectors();
}

function renderChooser() {
  const select = el.assistantModel;
  const list = choosable(a.connectors);
  select.replaceChildren();
  if (!list.length) {
    const none = node("option", "", "Ningún conector disponible");
    none.value = "";
    none.disabled = true;
    none.selected = true;
    select.append(none);
    select.disabled = true;
  } else {
    for (const c of list) {
      const option = node("option", "", modelLabel(c));
      option.value = c.id;
      select.append(option);
    }
    select.value = a.connector ?? "";
    select.disabled = false;
  }
  el.assistantCost.textContent = connectorById(a.connector)?.auth === "suscripcion" ? "sin coste extra" : "";
  renderControls();
}

function renderConnectors() {
  renderChooser();
  const list = el.assistantConnectorList;
  list.replaceChildren();
  for (const c of a.connectors) {
    const card = node("div", "connector-card");
    card.dataset.connector = c.id;
    const head = node("div", "connector-head");
    head.append(node("strong", "", c.nombre));
    const badge = connectorBadge(c);
    head.append(node("span", `connector-badge ${c.responde ? "ok" : "off"}`, badge));
    card.append(head);
    card.append(node("p", "note", c.no_vale_para ? `${c.sirve_para} ${c.no_vale_para}` : c.sirve_para));
    if (c.instalado) {
      if (c.version) card.append(node("p", "note connector-version", c.version));
      const test = node("button", "connector-test", "Probar conexión");
      test.type = "button";
      test.addEventListener("click", () => selftest(c, card, test));
      card.append(test);
    }
    if (c.instalable && !c.responde) {
      const install = node("button", "connector-install", c.instalado ? "Reparar instalación" : "Instalar");
      install.type = "button";
      install.addEventListener("click", () => installConnector(c, install));
      card.append(install);
    }
    list.append(card);
  }
}

async function selftest(c, card, button) {
  button.disabled = true;
  button.textContent = "Probando…";
  card.querySelector(".selftest")?.remove();
  const block = node("div", "selftest");
  card.append(block);
  try {
    const steps = await bridge.invoke("assistant_selftest", { connectorId: c.id });
    if (!Array.isArray(steps) || !steps.length) {
      block.append(node("p", "note", "La prueba no devolvió ningún paso."));
    }
    for (const s of steps ?? []) {
      const row = node("div", `selftest-step ${s.bien ? "ok" : "failed"}`);
      const line = node("div", "selftest-line");
      line.append(node("span", "selftest-mark", s.bien ? "✓" : "✗"), node("span", "", s.paso), node("span", "note", `${s.ms} ms`));
      row.append(line, node("div", "note selftest-detail", s.detalle));
      block.append(row);
    }
  } catch (err) {
    block.append(node("p", "selftest-step failed", errText(err)));
  }
  button.disabled = false;
  button.textContent = "Probar otra vez";
}

function installQuestion(c) {
  return (
    `Se va a instalar ${c.nombre} en este equipo con winget.\n\n` +
    "Es el programa oficial del proveedor. Después habrá que iniciar sesión con tu cuenta, y eso abre el navegador.\n\n" +
    "¿Seguimos?"
  );
}

async function installConnector(c, button) {
  if (INSTALLS_WITH_WINGET && !(await globalThis.window.confirm(installQuestion(c)))) return;
  button.disabled = true;
  button.textContent = "Instalando…";
  try {
    await bridge.invoke("assistant_install", { connectorId: c.id });
  } catch (err) {
    button.disabled = false;
    button.textContent = "Instalar";
    await globalThis.window.alert(errText(err));
    return;
  }
  await loadConnectors();
}

function chooseOther(id) {
  if (a.live) closeConversation();
  a.connector = id || null;
  renderChooser();
}

// ---- the conversation ----

// Loading another clip or changing connector ends what was being said.
export function closeConversation() {
  const wasLive = a.live;
  ticket++;
  quiet();
  a.conversation = [];
  a.task = null;
  a.waiting = false;
  a.live = false;
  if (wasLive && bridge.available) bridge.invoke("assistant_close").catch(() => {});
  renderConversation();
}

function typedMessage() {
  const text = el.assistantInput.value.trim();
  if (!text || a.waiting) return;
  el.assistantInput.value = "";
  addTurn("tu", text);
  a.task = "texto";
  send(text);
}

function finish(text) {
  receive({ tipo: "fin", texto: text });
}

// Sends one message to the chosen connector; when it fails, the next one
// that answers takes over with the same message.
export async function send(message, discarded = []) {
  if (!bridge.available) {
    addTurn("asistente", DESKTOP_ONLY, "error");
    return;
  }
  const c = connectorById(a.connector);
  if (!c) {
    addTurn("asistente", NO_MODEL, "error");
    a.task = null;
    return;
  }
  a.waiting = true;
  const mine = ++ticket;
  renderControls();
  try {
    if (!c.sesion) {
      addTurn("asistente", PENDING);
      const answer = await bridge.invoke("assistant_ask_once", {
        connectorId: c.id,
        systemPrompt: ASISTENTE_SISTEMA,
        texto: message,
      });
      if (mine === ticket) finish(answer);
      return;
    }
    if (!a.live) {
      await bridge.invoke("assistant_open", { connectorId: c.id, systemPrompt: ASISTENTE_SISTEMA });
      if (mine !== ticket) return;
      a.live = true;
    }
    addTurn("asistente", PENDING);
    listen(c);
    await bridge.invoke("assistant_send", { texto: message });
  } catch (err) {
    if (mine === ticket) failed(c, errText(err), message, discarded);
  }
}

// The conversation's answer comes as events: silence past the bound stops it.
function listen(c) {
  quiet();
  silence = setTimeout(
    () => stopWaiting(`${c.nombre} no contestó en 10 minutos, así que lo he parado. Puedes escribir otra vez.`),
    CONVERSATION_BOUND_MS,
  );
}

function quiet() {
  clearTimeout(silence);
  silence = null;
}

// The user's way out of a wait: the tool is ended (a conversation's whole
// program, or the one-shot question's), and what was said stays.
export function stopWaiting(reason = STOPPED) {
  if (!a.waiting) return;
  ticket++;
  quiet();
  a.waiting = false;
  a.task = null;
  if (bridge.available) {
    if (a.live) bridge.invoke("assistant_close").catch(() => {});
    else bridge.invoke("assistant_stop").catch(() => {});
  }
  a.live = false;
  const last = lastTurn();
  if (last?.quien === "asistente" && last.texto === PENDING) {
    last.texto = reason;
    last.estado = "error";
    changed();
  } else {
    addTurn("asistente", reason, "error");
  }
  renderControls();
}

function failed(c, reason, message, discarded) {
  a.live = false;
  a.waiting = false;
  const relief = reliefConnector(a.connectors, c.id, discarded);
  const last = lastTurn();
  if (relief) {
    if (last?.quien === "asistente" && last.texto === PENDING) a.conversation.pop();
    addTurn("asistente", `${c.nombre} ha fallado: ${reason}. Sigo con ${relief.nombre}.`, "error");
    a.connector = relief.id;
    renderChooser();
    send(message, [...discarded, c.id]);
    return;
  }
  a.task = null;
  if (last?.quien === "asistente") {
    last.texto = reason;
    last.estado = "error";
    delete last.propuesta;
    changed();
  } else {
    addTurn("asistente", reason, "error");
  }
  renderControls();
}

// One "assistant://evento".
export function receive(ev) {
  const last = lastTurn();
  // A stopped answer may still have lines on their way.
  if (!a.waiting && (ev?.tipo === "texto" || ev?.tipo === "fin" || ev?.tipo === "aviso")) return;
  switch (ev?.tipo) {
    case "texto":
      if (silence) listen(connectorById(a.connector) ?? { nombre: "El modelo" });
      if (last?.quien === "asistente" && typeof ev.texto === "string") {
        last.texto = last.texto === PENDING ? ev.texto : last.texto + ev.texto;
        changed();
      }
      return;
    case "error":
      console.info("asistente:", ev.texto);
      return;
    case "aviso":
      // A part of the answer that was skipped: said before the answer it
      // belongs to, which keeps receiving what comes after.
      if (silence) listen(connectorById(a.connector) ?? { nombre: "El modelo" });
      if (typeof ev.texto !== "string") return;
      a.conversation.splice(last?.quien === "asistente" ? -1 : a.conversation.length, 0, {
        quien: "asistente",
        texto: ev.texto,
        estado: "error",
      });
      changed();
      return;
    case "cerrado":
      quiet();
      a.live = false;
      a.waiting = false;
      renderControls();
      return;
    case "fin": {
      quiet();
      a.waiting = false;
      if (last?.quien === "asistente" && typeof ev.texto === "string" && ev.texto !== "") last.texto = ev.texto;
      const task = a.task;
      a.task = null;
      if (task && task !== "texto" && last?.quien === "asistente") readProposal(task, last);
      else changed();
      renderControls();
      return;
    }
  }
}

// ---- review tasks ----

async function ensureTranscript() {
  if (liveWords(state.transcriptionWords).length) return true;
  if (!state.engine?.whisper) {
    addTurn("asistente", NO_ENGINE, "error");
    return false;
  }
  const turn = addTurn("asistente", TRANSCRIBING);
  const outcome = await transcribeClip();
  if (!outcome?.ok) {
    turn.texto = outcome?.error ?? "No se pudo transcribir";
    turn.estado = "error";
    changed();
    return false;
  }
  if (!liveWords(state.transcriptionWords).length) {
    turn.texto = EMPTY_TRANSCRIPT;
    turn.estado = "error";
    changed();
    return false;
  }
  a.conversation.splice(a.conversation.indexOf(turn), 1);
  changed();
  return true;
}

export async function runTask(key) {
  const task = TAREAS[key];
  if (!task || a.waiting || a.reading) return;
  a.waiting = true;
  renderControls();
  let ready;
  try {
    ready = await ensureTranscript();
  } finally {
    a.waiting = false;
    renderControls();
  }
  if (!ready) return;
  const live = liveWords(state.transcriptionWords);
  let brief;
  try {
    brief = await bridge.invoke("assistant_brief", {
      palabras: live.map((w) => ({ start_ms: w.start_ms, end_ms: w.end_ms, text: w.text })),
      huecos: (state.silences ?? []).map((s) => ({ start_ms: s.start_ms, end_ms: s.end_ms })),
      tope: ASISTENTE_MAX_PALABRAS,
    });
  } catch (err) {
    addTurn("asistente", errText(err), "error");
    return;
  }
  addTurn("tu", task.pido);
  if (!brief.habla) {
    addTurn("asistente", NO_SPEECH);
    return;
  }
  a.task = task.espera;
  send(task.mensaje(brief));
}

function resolveTurn(turn, text, estado = null) {
  turn.texto = text;
  turn.estado = estado;
  changed();
}

// The answer is checked by the backend before it is shown as a proposal;
// meanwhile no other task starts.
async function readProposal(kind, turn) {
  a.reading = true;
  renderControls();
  try {
    await readProposalNow(kind, turn);
  } finally {
    a.reading = false;
    renderControls();
  }
}

async function readProposalNow(kind, turn) {
  const texts = KINDS[kind];
  const read = readAnswer(kind, turn.texto);
  if (read.error) return resolveTurn(turn, read.error, "error");
  if (read.empty) return resolveTurn(turn, read.empty);
  const live = liveWords(state.transcriptionWords);
  const [command, args] = checkRequest(kind, read.list, live);
  let checked;
  try {
    checked = await bridge.invoke(command, args);
  } catch (err) {
    return resolveTurn(turn, errText(err), "error");
  }
  let propuesta;
  if (kind === "correcciones") propuesta = { cambios: buildCorrections(read.list, live) };
  else if (kind === "clips") propuesta = { clips: buildClips(checked, read.list, live) };
  else if (kind === "silencios") propuesta = { cortes: buildCuts(checked, live) };
  else propuesta = { rotulos: buildTitles(read.list, live) };
  const count = kind === "clips" ? propuesta.clips.length : applyCount(kind, propuesta);
  if (!count) return resolveTurn(turn, texts.none, texts.noneIsError ? "error" : null);
  turn.propuesta = { kind, ...propuesta };
  resolveTurn(turn, proposalText(kind, propuesta, checked?.cambiadas));
}

function discard(turn) {
  turn.estado = "descartado";
  changed();
}

function keepClip(turn, clip) {
  const from = Math.round(clip.desde);
  const to = Math.round(clip.hasta);
  state.segments = [{ startMs: from, endMs: to }];
  state.selection = null;
  turn.estado = "aplicado";
  renderAll({ montageChanged: true });
  seekTo(from, false);
  panels.trimBar();
  panels.trimSelection();
  markDirty();
  renderAll();
  panels.timelineStatus(`Clip recortado a ${clockText(clip.desde)} – ${clockText(clip.hasta)}.`);
  changed();
}

async function applyCorrections(turn) {
  const live = liveWords(state.transcriptionWords);
  for (const c of turn.propuesta.cambios) {
    if (live[c.indice]) live[c.indice].text = c.despues;
  }
  markDirty();
  await rebuildCaptionCues();
  renderTranscript();
}

async function applyCuts(turn) {
  const cuts = [...turn.propuesta.cortes].sort((x, y) => y.desde - x.desde);
  let made = 0;
  for (const cut of cuts) {
    let r;
    try {
      r = await bridge.invoke("apply_cut", {
        segments: segmentsToDto(state.segments),
        cutStartMs: Math.round(cut.desde),
        cutEndMs: Math.round(cut.hasta),
      });
    } catch (err) {
      panels.timelineStatus(errText(err));
      break;
    }
    state.segments = r.segments.map((g) => ({ startMs: g.start_ms, endMs: g.end_ms }));
    made += 1;
  }
  if (!made) return;
  state.selection = null;
  markDirty();
  panels.trimBar();
  panels.trimSelection();
  renderAll({ montageChanged: true });
}

async function applyTitles(turn) {
  for (const r of turn.propuesta.rotulos) {
    const at = Math.round(r.en);
    const track = await findFreeTrack(at, TITLE_MS);
    if (track === null) return;
    const ok = await applyOps({
      op: "insert",
      track,
      item: {
        id: `texto_${Date.now().toString(36)}_${at}`,
        kind: { type: "text", content: r.texto, font_path: state.fonts[0]?.path ?? null, font_size: 96, color_rgb: 0xffffff },
        start_ms: at,
        duration_ms: TITLE_MS,
        dest: { x: 60, y: 240, width: OUTPUT.width - 120, height: 320 },
        source_rect: null,
      },
    });
    if (!ok) return;
  }
}

async function apply(turn) {
  if (turn.estado || a.applying) return;
  a.applying = true;
  try {
    const kind = turn.propuesta.kind;
    if (kind === "correcciones") await applyCorrections(turn);
    else if (kind === "silencios") await applyCuts(turn);
    else if (kind === "rotulos") await applyTitles(turn);
    turn.estado = "aplicado";
    changed();
  } finally {
    a.applying = false;
  }
}

function renderProposal(turn, box) {
  const p = turn.propuesta;
  if (p.kind === "clips") {
    for (const clip of p.clips) {
      const card = node("div", "assistant-clip");
      card.append(
        node("strong", "", `${clockText(clip.desde)} – ${clockText(clip.hasta)}`),
        node("span", "note", ` ${Math.round((clip.hasta - clip.desde) / 1000)}s`),
      );
      if (clip.porque) card.append(node("p", "note", clip.porque));
      const keep = node("button", "assistant-keep", turn.estado === "aplicado" ? "Ver" : "Quedarme con este");
      keep.type = "button";
      keep.addEventListener("click", () => keepClip(turn, clip));
      card.append(keep);
      box.append(card);
    }
    return;
  }
  const lines = node("ul", "assistant-lines");
  for (const line of proposalLines(p.kind, p)) lines.append(node("li", "", line));
  box.append(lines);
  if (turn.estado) return;
  const actions = node("div", "row assistant-actions");
  const applyBtn = node("button", "assistant-apply", `Aplicar ${applyCount(p.kind, p)}`);
  applyBtn.type = "button";
  applyBtn.addEventListener("click", () => apply(turn));
  const discardBtn = node("button", "assistant-discard", "Descartar");
  discardBtn.type = "button";
  discardBtn.addEventListener("click", () => discard(turn));
  actions.append(applyBtn, discardBtn);
  box.append(actions);
}

export function renderConversation() {
  const list = el.assistantConversation;
  if (!list) return;
  list.replaceChildren();
  for (const turn of a.conversation) {
    const box = node("div", `turn turn-${turn.quien}${turn.estado === "error" ? " error" : ""}`);
    box.append(node("p", "turn-text", turn.texto));
    if (turn.propuesta) renderProposal(turn, box);
    const clipsApplied = turn.propuesta?.kind === "clips";
    if (!clipsApplied && (turn.estado === "aplicado" || turn.estado === "descartado")) {
      box.append(node("p", "note turn-resolved", turn.estado === "aplicado" ? APPLIED : DISCARDED));
    }
    list.append(box);
  }
  list.scrollTop = list.scrollHeight;
  renderControls();
}

function renderControls() {
  const chosen = Boolean(connectorById(a.connector));
  const loaded = Boolean(state.sourcePath);
  const noWords = liveWords(state.transcriptionWords).length === 0;
  for (const b of el.assistantTasks?.querySelectorAll("button") ?? []) {
    b.disabled = a.waiting || a.reading || !chosen || !loaded;
    b.title = noWords ? TRANSCRIBE_FIRST : "";
  }
  if (el.assistantInput) el.assistantInput.disabled = a.waiting || !chosen;
  if (el.assistantEntryNote) {
    const none = bridge.available && a.loaded && !choosable(a.connectors).length;
    el.assistantEntryNote.textContent = none ? NO_TOOL : "";
    el.assistantEntryNote.hidden = !none;
  }
  if (el.assistantSendBtn) el.assistantSendBtn.disabled = a.waiting || !chosen;
  if (el.assistantStopBtn) el.assistantStopBtn.hidden = !a.waiting;
}

function buildTaskButtons() {
  el.assistantTasks.replaceChildren();
  for (const [key, task] of Object.entries(TAREAS)) {
    const b = node("button", "assistant-task");
    b.type = "button";
    b.dataset.task = key;
    b.append(node("span", "", task.button), node("small", "", task.hint));
    b.addEventListener("click", () => runTask(key));
    el.assistantTasks.append(b);
  }
}

export function wireAssistant() {
  if (!el.assistant) return;
  buildTaskButtons();
  el.assistantBtn.addEventListener("click", () => setOpen(!a.open));
  el.assistantChatTab.addEventListener("click", () => showTab("chat"));
  el.assistantConnectorsTab.addEventListener("click", () => showTab("conectores"));
  el.assistantModel.addEventListener("change", () => chooseOther(el.assistantModel.value));
  el.assistantSendBtn.addEventListener("click", typedMessage);
  el.assistantStopBtn?.addEventListener("click", () => stopWaiting());
  el.assistantInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      typedMessage();
    }
  });
  panels.conversation = renderConversation;
  panels.assistantReset = closeConversation;
  bridge.listen("assistant://evento", (payload) => receive(payload?.payload ?? payload));
  showTab("chat");
  renderChooser();
  renderConversation();
}


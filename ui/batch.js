// Many clips in one run: the moments ticked in the moments panel become the
// plan of the dialog "Montar clips en lote", the backend makes each clip in
// a folder of its own, and the results open in the editor one by one.
//
// A batch is "active" from the press of the start button until the answer
// (or the early end while the folder is chosen). It is "started" once its
// first progress event has arrived: only then does the backend know of it,
// so a cancel pressed before that waits for the first event to be sent.

import { bridge } from "./bridge.js";
import { stopPlayback } from "./clock.js";
import { setStage } from "./layout.js";
import { formatPosition, onMomentRow, onMomentsRendered, setMomentsNote, UNTITLED_MOMENT_TEXT } from "./moments.js";
import { openProjectFrom } from "./open-project.js";
import { paviloBatchResult } from "./pavilo.js";
import { confirmDiscard } from "./project-io.js";
import { el, state } from "./state.js";
import { vodTaskRunning } from "./vod-download.js";

export const MARK_ALL_TEXT = "Marcar todos";
export const UNMARK_ALL_TEXT = "Desmarcar todos";
export const BUSY_TEXT = "Espera a que termine la tarea en curso antes de montar el lote.";
export const INVALID_MOMENT_TEXT = "Hay un momento con tiempos inválidos.";
export const UNKNOWN_LENGTH_TEXT =
  "No se sabe cuánto dura este directo, así que no se pueden comprobar los tiempos de sus momentos. Vuelve a cargar la lista de directos y elígelo otra vez.";
export const CAPTIONS_READY_TEXT = "Solo se transcriben los clips elegidos, con el modelo ya descargado.";
export const CAPTIONS_MISSING_TEXT = "Para generar subtítulos, instala el motor y descarga un modelo desde Subtítulos.";
export const PLAN_STATUS_TEXT = " clips. Se guardarán el MP4, el proyecto y su vídeo de origen en una carpeta nueva.";
export const CANCELLED_BEFORE_TEXT = "Lote cancelado antes de empezar.";
export const NO_FOLDER_TEXT = "No se eligió carpeta. Puedes volver a intentarlo.";
export const PREPARING_TEXT = "Preparando el lote…";
export const FAILED_TEXT = "El lote no pudo terminar: ";
export const CANCELLING_TEXT =
  "Cancelando… Si hay un análisis de voz o cámara en curso, se detendrá al terminarlo. Los clips terminados se conservan.";
export const CANCEL_REFUSED_TEXT = "No se pudo pedir la cancelación: ";
export const REVIEW_TEXT = "Revisar en el editor";
export const REVIEW_QUESTION = "Tienes un montaje sin guardar. ¿Abrir el clip del lote y descartar esos cambios?";

const STATUS_LABELS = { ready: "Terminado", failed: "Falló", cancelled: "Cancelado" };
const PENDING_LABEL = "Pendiente";

// The backend makes at most this much of a moment, its central part.
const MAX_CLIP_MS = 60000;
const MIN_CLIP_MS = 500;

const batch = () => state.batch;

// The status and results of the last batch that ended, for "Ver último lote".
let lastBatch = null;

// --- the moments panel --------------------------------------------------

function markedMoments() {
  return state.moments.filter((m) => m.batchMarked);
}

export function renderBatchSelection() {
  if (!el.batchOpenBtn) return;
  const all = state.moments.length > 0 && state.moments.every((m) => m.batchMarked);
  el.batchMarkAllBtn.textContent = all ? UNMARK_ALL_TEXT : MARK_ALL_TEXT;
  const count = markedMoments().length;
  el.batchOpenBtn.textContent = `Montar seleccionados (${count})`;
  el.batchOpenBtn.disabled = !bridge.available || count === 0 || batch().active;
  el.batchLastBtn.hidden = !lastBatch?.results.some(Boolean);
}

function addCheckBox(moment, row) {
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = "batch-mark";
  box.checked = Boolean(moment.batchMarked);
  box.addEventListener("change", () => {
    moment.batchMarked = box.checked;
    renderBatchSelection();
  });
  row.prepend(box);
}

function toggleAll() {
  const all = state.moments.length > 0 && state.moments.every((m) => m.batchMarked);
  for (const m of state.moments) m.batchMarked = !all;
  for (const box of el.momentList.querySelectorAll(".batch-mark")) box.checked = !all;
  renderBatchSelection();
}

// --- the plan -------------------------------------------------------------

// The clip window of a moment: at most a minute, the middle of a longer one.
// Throws on times the backend would refuse, before anything is asked of it.
export function batchMomentRange(moment, durationMs) {
  if (!(Number(durationMs) > 0)) throw new Error(UNKNOWN_LENGTH_TEXT);
  const start = moment.start_ms;
  const end = moment.end_ms;
  if (
    !Number.isSafeInteger(start) ||
    !Number.isSafeInteger(end) ||
    start < 0 ||
    end - start < MIN_CLIP_MS ||
    !(end <= Number(durationMs))
  ) {
    throw new Error(INVALID_MOMENT_TEXT);
  }
  const length = end - start;
  const shift = length >= MAX_CLIP_MS ? Math.floor((length - MAX_CLIP_MS) / 2) : 0;
  return {
    title: moment.title || UNTITLED_MOMENT_TEXT,
    start_ms: start + shift,
    end_ms: start + shift + Math.min(length, MAX_CLIP_MS),
  };
}

function otherTaskRunning() {
  return vodTaskRunning() || Boolean(state.exporting) || Boolean(state.transcribing) || Boolean(state.assistant?.waiting);
}

function setStatus(text, isError = false) {
  el.batchStatus.textContent = text;
  el.batchStatus.classList.toggle("error", isError);
}

function option(value, text) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = text;
  return o;
}

function captionsPossible() {
  return Boolean(state.engine?.whisper) && state.whisperModels.some((m) => m.instalado);
}

function fillOptions() {
  el.batchTemplate.replaceChildren(...state.templates.map((t) => option(t.id, t.name)));
  if (state.templates.some((t) => t.id === el.templateSelect?.value)) el.batchTemplate.value = el.templateSelect.value;

  const installed = state.whisperModels.filter((m) => m.instalado);
  el.batchModel.replaceChildren(...installed.map((m) => option(m.id, m.nombre)));
  if (installed.some((m) => m.id === el.whisperModel?.value)) el.batchModel.value = el.whisperModel.value;

  const possible = captionsPossible();
  el.batchCaptions.checked = possible;
  el.batchCaptionsNote.textContent = possible ? CAPTIONS_READY_TEXT : CAPTIONS_MISSING_TEXT;
  if (el.language) el.batchLanguage.value = el.language.value;
  el.batchBlur.checked = Boolean(el.optBlurBg?.checked);
}

// Enables the dialog's controls as the batch's state allows.
function renderControls() {
  const active = batch().active;
  el.batchTemplate.disabled = active;
  el.batchModel.disabled = active || el.batchModel.options.length === 0;
  el.batchCaptions.disabled = active || !captionsPossible();
  el.batchLanguage.disabled = active;
  el.batchBlur.disabled = active;
  el.batchCloseBtn.disabled = active;
  el.batchStartBtn.disabled = active;
  el.batchCancelBtn.disabled = batch().cancelling;
  renderBatchSelection();
  renderBatchResults();
}

export function openBatchDialog() {
  const stream = state.currentStream;
  if (batch().active || !stream) return;
  if (otherTaskRunning()) {
    setMomentsNote(BUSY_TEXT, true);
    return;
  }
  const marked = markedMoments();
  if (!marked.length) return;
  let windows;
  try {
    windows = marked.map((m) => batchMomentRange(m, stream.duration_ms));
  } catch (err) {
    setMomentsNote(String(err), true);
    return;
  }
  batch().stream = structuredClone(stream);
  batch().moments = windows;
  batch().results = [];
  el.batchPlan.replaceChildren(
    ...windows.map((w) => {
      const li = document.createElement("li");
      li.textContent = `${w.title} · ${formatPosition(w.start_ms)} → ${formatPosition(w.end_ms)}`;
      return li;
    }),
  );
  fillOptions();
  setStatus(`${windows.length}${PLAN_STATUS_TEXT}`);
  el.batchProgress.hidden = true;
  el.batchProgressFill.style.width = "0%";
  el.batchStartBtn.hidden = false;
  el.batchCancelBtn.hidden = true;
  renderControls();
  stopPlayback();
  if (!el.batchDialog.open) el.batchDialog.showModal();
}

// The dialog as the last batch left it.
function showLastBatch() {
  if (!lastBatch || el.batchDialog.open) return;
  el.batchPlan.replaceChildren(...lastBatch.plan.map((n) => n.cloneNode(true)));
  setStatus(lastBatch.status, lastBatch.statusError);
  batch().results = lastBatch.results.slice();
  el.batchStartBtn.hidden = true;
  el.batchCancelBtn.hidden = true;
  renderControls();
  stopPlayback();
  el.batchDialog.showModal();
}

// --- the run --------------------------------------------------------------

function batchRequest(destination) {
  const model = el.batchModel.value;
  return {
    stream: batch().stream,
    moments: batch().moments,
    destination,
    template_id: el.batchTemplate.value,
    quality: el.vodQuality?.value ?? "original",
    download_mode: el.vodSpeed?.value ?? "fast",
    captions: el.batchCaptions.checked && captionsPossible(),
    model: model || null,
    language: el.batchLanguage.value,
    caption_style: state.captionStyle ?? null,
    caption_grouping: state.captionGrouping ?? null,
    blurred_background: el.batchBlur.checked,
    video_quality: Number(el.videoQuality?.value ?? 23),
  };
}

function countOf(clips, status) {
  return clips.filter((c) => c?.status === status).length;
}

export async function startBatchMontage() {
  const b = batch();
  if (b.active) return;
  b.active = true;
  b.cancelling = false;
  b.started = false;
  renderControls();
  let stopListening = null;
  try {
    let destination = null;
    try {
      destination = await bridge.invoke("pick_vod_folder");
    } catch (err) {
      setStatus(String(err), true);
      return;
    }
    if (b.cancelling) {
      setStatus(CANCELLED_BEFORE_TEXT);
      return;
    }
    if (!destination) {
      setStatus(NO_FOLDER_TEXT, true);
      return;
    }
    // Listening first: the first clip's events may come before the answer
    // to the call that starts it.
    stopListening = await bridge.listen("montage://progress", receiveBatchProgress);
    b.results = [];
    el.batchCancelBtn.hidden = false;
    el.batchProgress.hidden = false;
    el.batchProgressFill.style.width = "0%";
    setStatus(PREPARING_TEXT);
    try {
      const answer = await bridge.invoke("montage_batch", { request: batchRequest(destination) });
      const clips = Array.isArray(answer?.clips) ? answer.clips : [];
      b.results = clips.slice();
      setStatus(
        `${countOf(clips, "ready")} terminados · ${countOf(clips, "failed")} fallidos · ` +
          `${countOf(clips, "cancelled")} cancelados. Carpeta: ${answer?.directory ?? ""}`,
      );
      el.batchStartBtn.hidden = true;
    } catch (err) {
      setStatus(`${FAILED_TEXT}${err instanceof Error ? err.message : String(err)}`, true);
    }
  } finally {
    if (stopListening) stopListening();
    b.active = false;
    b.cancelling = false;
    el.batchCancelBtn.hidden = true;
    if (b.results.some(Boolean)) {
      lastBatch = {
        plan: [...el.batchPlan.children].map((n) => n.cloneNode(true)),
        status: el.batchStatus.textContent,
        statusError: el.batchStatus.classList.contains("error"),
        results: b.results.slice(),
      };
    }
    renderControls();
  }
}

export function receiveBatchProgress(p) {
  const b = batch();
  if (!b.active || !p) return;
  if (!b.started) {
    b.started = true;
    if (b.cancelling) requestCancel();
  }
  if (!b.cancelling) {
    setStatus(`${Number(p.index) + 1}/${p.total} · ${p.title} · ${p.stage}`);
    el.batchProgressFill.style.width = `${Math.max(0, Math.min(100, Number(p.percent) || 0))}%`;
  }
  if (p.result && Number.isInteger(p.index) && p.index >= 0) {
    b.results[p.index] = p.result;
    renderBatchResults();
  }
}

async function requestCancel() {
  try {
    await bridge.invoke("cancel_montage_batch");
  } catch (err) {
    const b = batch();
    if (!b.active) return;
    b.cancelling = false;
    setStatus(`${CANCEL_REFUSED_TEXT}${err instanceof Error ? err.message : String(err)}`, true);
    renderControls();
  }
}

export function cancelBatchMontage() {
  const b = batch();
  if (!b.active || b.cancelling) return;
  b.cancelling = true;
  setStatus(CANCELLING_TEXT);
  renderControls();
  if (b.started) requestCancel();
}

// --- the results ----------------------------------------------------------

function line(text, className) {
  const p = document.createElement("p");
  p.className = className;
  p.textContent = text;
  return p;
}

export function renderBatchResults() {
  const rows = [];
  for (const clip of batch().results) {
    if (!clip) continue;
    const li = document.createElement("li");
    li.className = "batch-result";
    li.append(line(`${clip.title} · ${STATUS_LABELS[clip.status] ?? PENDING_LABEL}`, "batch-result-title"));
    if (clip.error) li.append(line(clip.error, "note error"));
    for (const warning of Array.isArray(clip.warnings) ? clip.warnings : []) li.append(line(warning, "note warning"));
    if (clip.video_path) li.append(line(clip.video_path, "note"));
    if (clip.project_path) {
      const review = document.createElement("button");
      review.type = "button";
      review.className = "batch-review";
      review.textContent = REVIEW_TEXT;
      review.disabled = batch().active;
      review.addEventListener("click", () => openBatchResult(clip));
      li.append(review);
    }
    rows.push(li);
  }
  el.batchResults.replaceChildren(...rows);
}

export async function openBatchResult(clip) {
  if (batch().active || !clip?.project_path) return false;
  if (!(await confirmDiscard(REVIEW_QUESTION))) return false;
  el.batchDialog.close();
  const opened = await openProjectFrom(clip.project_path, { asked: true });
  if (!opened) return false;
  paviloBatchResult(clip.video_path ?? null);
  setStage("result");
  return true;
}

// --- wiring ---------------------------------------------------------------

// Seen before anything else on the page, wherever the focus is (a disabled
// control inside the dialog leaves it on the page's body).
function onDialogKey(e) {
  if (e.key !== "Escape" || !el.batchDialog.open || !batch().active) return;
  // A running batch keeps its dialog: Escape asks for the cancel instead.
  e.preventDefault();
  e.stopPropagation();
  cancelBatchMontage();
}

export function wireBatch() {
  if (!el.batchDialog) return;
  onMomentRow(addCheckBox);
  onMomentsRendered(renderBatchSelection);
  el.batchMarkAllBtn.addEventListener("click", toggleAll);
  el.batchOpenBtn.addEventListener("click", openBatchDialog);
  el.batchLastBtn.addEventListener("click", showLastBatch);
  el.batchStartBtn.addEventListener("click", startBatchMontage);
  el.batchCancelBtn.addEventListener("click", cancelBatchMontage);
  el.batchCloseBtn.addEventListener("click", () => {
    if (!batch().active) el.batchDialog.close();
  });
  document.addEventListener("keydown", onDialogKey, true);
  el.batchDialog.addEventListener("cancel", (e) => {
    if (batch().active) e.preventDefault();
  });
  renderBatchSelection();
}

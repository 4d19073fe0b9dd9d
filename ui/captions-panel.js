// The captions section: the recogniser's state, the speech-model choice,
// transcribing a clip, the editable transcript and the caption preview over
// the result frame. The page keeps no grouping rules of its own: the cues
// always come from the core, so the preview cannot drift from the export.

import { bridge } from "./bridge.js";
import { wireCaptionStyle } from "./caption-style.js";
import { clockMs, renderAll, seekTo } from "./clock.js";
import { caretAfter, onTypedText } from "./field-text.js";
import { escapeHtml, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

// The recogniser by its file name here (whisper-cli.exe on Windows).
const NO_RECOGNISER = "Falta whisper-cli: se busca en vendor/whisper junto al programa y en el PATH";
const DELETE_QUESTION = "Se eliminará la transcripción de este proyecto. El vídeo y sus cortes no cambiarán.";

function videoReady() {
  return Boolean(state.sourcePath) && state.durationMs > 0;
}

function setStatus(text, error = false) {
  el.transcriptionStatus.textContent = text;
  el.transcriptionStatus.classList.toggle("error", error);
}

// The words the core groups: shown ones with text and a positive length.
export function wordsToGroup(words) {
  return words
    .filter((w) => !w.removed && String(w.text ?? "").trim() !== "" && w.end_ms > w.start_ms)
    .map((w) => ({ start_ms: w.start_ms, end_ms: w.end_ms, text: w.text }))
    .sort((a, b) => a.start_ms - b.start_ms);
}

// Answers are not cancelled: each one replaces the cues when it arrives.
export async function rebuildCaptionCues() {
  const words = wordsToGroup(state.transcriptionWords);
  if (!words.length || !bridge.available) {
    state.cues = [];
    renderCaption(clockMs());
    return;
  }
  try {
    const cues = await bridge.invoke("caption_cues", { words, grouping: state.captionGrouping });
    state.cues = Array.isArray(cues) ? cues : [];
  } catch (err) {
    console.warn("caption_cues:", err);
    state.cues = [];
  }
  renderCaption(clockMs());
}

export function renderCaption(t) {
  const layer = el.captionLayer;
  if (!layer) return;
  if (!el.optCaptions?.checked || !state.cues.length) {
    layer.replaceChildren();
    return;
  }
  const cue = state.cues.find((c) => c.start_ms <= t && t <= c.end_ms);
  if (!cue) {
    layer.replaceChildren();
    return;
  }
  layer.innerHTML = cue.words
    .map((w) => `<span class="word${w.start_ms <= t && t <= w.end_ms ? " active" : ""}">${escapeHtml(w.text)}</span>`)
    .join(" ");
}

export const TRANSCRIPTION_READY = "Listo para transcribir.";

export function updateCaptionControls() {
  if (!el.transcribeBtn) return;
  const engine = Boolean(state.engine?.whisper);
  const model = Boolean(state.engine?.whisper_model);
  const hasWords = state.transcriptionWords.length > 0;
  const idle = !videoReady() || !engine || state.transcribing;
  el.language.disabled = idle;
  el.whisperModel.disabled = idle;
  el.transcribeBtn.disabled = idle;
  el.optCaptions.disabled = !hasWords;
  el.clearCaptionsBtn.disabled = !hasWords || state.transcribing;
  el.captionToggleRow.classList.toggle("pending", !engine);
  if (!engine) {
    // The engine's answer may come after a clip said it was ready.
    if (el.transcriptionStatus?.textContent === TRANSCRIPTION_READY) el.transcriptionStatus.textContent = "";
    el.captionEngineTag.textContent = "falta el motor";
    el.captionEngineNote.textContent = NO_RECOGNISER;
    el.transcribeBtn.textContent = "Motor de transcripción no instalado";
  } else if (!model) {
    el.captionEngineTag.textContent = "modelo pendiente";
    el.captionEngineNote.textContent = "El modelo se descarga una vez y después funciona sin conexión";
    el.transcribeBtn.textContent = "Descargar modelo y transcribir";
  } else {
    el.captionEngineTag.textContent = state.transcriptionWords.some((w) => !w.removed) ? "lista" : "local";
    el.captionEngineNote.textContent = "whisper.cpp · modelo base multilingüe";
    el.transcribeBtn.textContent = state.transcribing ? "Transcribiendo…" : "Transcribir clip";
  }
}

export async function loadWhisperModels() {
  if (!bridge.available) return;
  try {
    const list = await bridge.invoke("whisper_models");
    state.whisperModels = Array.isArray(list) ? list : [];
  } catch (err) {
    console.warn("whisper_models:", err);
    state.whisperModels = [];
  }
  renderWhisperModels();
}

function chosenModel() {
  return state.whisperModels.find((m) => m.id === el.whisperModel.value) ?? null;
}

export function renderWhisperModels() {
  const models = state.whisperModels;
  if (!models.length) return;
  const chosen =
    (models.some((m) => m.id === el.whisperModel.value) && el.whisperModel.value) ||
    (models.find((m) => m.porDefecto) ?? models[0]).id;
  el.whisperModel.replaceChildren(
    ...models.map((m) => {
      const o = document.createElement("option");
      o.value = m.id;
      o.textContent = m.instalado ? m.nombre : `${m.nombre} · descarga ${m.mib} MiB`;
      return o;
    }),
  );
  el.whisperModel.value = chosen;
  el.whisperModelNote.textContent = chosenModel()?.sirve_para ?? "";
}

// Tells its caller how it went: {ok} or {ok: false, error}.
export async function transcribeClip() {
  if (!videoReady() || state.transcribing || !state.engine?.whisper) return { ok: false };
  state.transcribing = true;
  el.transcriptionStatus.classList.remove("error");
  updateCaptionControls();
  try {
    const model = chosenModel();
    if (model && !model.instalado) {
      setStatus(`Descargando el modelo ${model.nombre} (~${model.mib} MiB)…`);
      await bridge.invoke("download_whisper_model", { model: model.id });
      model.instalado = true;
      state.engine.whisper_model = true;
      renderWhisperModels();
    }
    setStatus("Preparando la transcripción…");
    const r = await bridge.invoke("transcribe_clip", {
      sourcePath: state.sourcePath,
      language: el.language.value,
      model: el.whisperModel.value,
    });
    state.transcriptionWords = (r.words ?? []).map((w) => ({ ...w, removed: false }));
    state.silences = r.silences ?? [];
    markDirty();
    await rebuildCaptionCues();
    renderTranscript();
    el.optCaptions.checked = true;
    renderAll({ montageChanged: true });
    setStatus(
      `${state.transcriptionWords.length} palabras · idioma ${r.language}. ` +
        "Se ven sobre el lienzo en la etapa «Resultado 9:16»; corrige o quita palabras aquí abajo.",
    );
    return { ok: true };
  } catch (err) {
    setStatus(`No se pudo transcribir: ${err?.message ?? err}`, true);
    return { ok: false, error: String(err?.message ?? err) };
  } finally {
    state.transcribing = false;
    updateCaptionControls();
  }
}

function wordWidth(input) {
  const width = Math.max(3, input.value.length) * 0.72;
  input.style.width = `clamp(38px, calc(${width}em + 12px), 150px)`;
}

// The word field that is given back the focus after the words were drawn
// again under it (an undo or redo, the assistant's corrections): the field
// drawn in its place takes the focus and the caret, so the next key goes on
// in the word it shows. Taking the focus back moves no playhead; that is
// for the user's own move to a word.
let focusGivenBack = null;

function typedWord() {
  const active = document.activeElement;
  if (active?.tagName !== "INPUT" || !el.transcriptWords.contains(active)) return null;
  return { index: active.parentElement.dataset.index, text: active.value, caret: active.selectionEnd ?? active.value.length };
}

function giveFocusBack(typed) {
  const input = el.transcriptWords.querySelector(`.transcript-word[data-index="${typed.index}"] input`);
  if (!input || input.disabled) return;
  focusGivenBack = input;
  input.focus();
  const at = caretAfter(typed.text, input.value, typed.caret);
  input.setSelectionRange(at, at);
}

export function renderTranscript() {
  const words = state.transcriptionWords;
  const typed = typedWord();
  focusGivenBack = null;
  el.transcriptEditor.hidden = words.length === 0;
  el.transcriptCount.textContent = `${words.filter((w) => !w.removed).length}/${words.length} palabras`;
  el.transcriptWords.replaceChildren(
    ...words.map((w, i) => {
      const item = document.createElement("span");
      item.className = w.removed ? "transcript-word removed" : "transcript-word";
      item.dataset.index = String(i);
      item.title = `${formatTime(w.start_ms)} – ${formatTime(w.end_ms)}`;
      const input = document.createElement("input");
      input.type = "text";
      input.value = w.text;
      input.disabled = Boolean(w.removed);
      input.setAttribute("aria-label", `Palabra en ${formatTime(w.start_ms)}`);
      wordWidth(input);
      input.addEventListener("focus", () => {
        if (focusGivenBack === input) {
          focusGivenBack = null;
          return;
        }
        seekTo(w.start_ms, false);
        renderAll();
      });
      // The width follows what the field shows, a composition's mark too.
      input.addEventListener("input", () => wordWidth(input));
      onTypedText(input, (text) => {
        if (text === w.text) return;
        w.text = text;
        markDirty();
        rebuildCaptionCues();
      });
      const removeButton = document.createElement("button");
      removeButton.type = "button";
      removeButton.textContent = "×";
      removeButton.disabled = Boolean(w.removed);
      removeButton.setAttribute("aria-label", `Ocultar «${w.text}» del subtítulo`);
      removeButton.addEventListener("click", () => removeTranscriptWord(i));
      item.append(input, removeButton);
      return item;
    }),
  );
  if (typed) giveFocusBack(typed);
  syncTranscriptPlayhead(clockMs());
  updateCaptionControls();
}

export function syncTranscriptPlayhead(t) {
  const items = el.transcriptWords?.children ?? [];
  for (const item of items) {
    const w = state.transcriptionWords[Number(item.dataset.index)];
    item.classList.toggle("at-playhead", Boolean(w && !w.removed && w.start_ms <= t && t <= w.end_ms));
  }
}

// Hides a word from the captions only: the video keeps it.
export function removeTranscriptWord(index) {
  const w = state.transcriptionWords[index];
  if (!w || w.removed) return;
  w.removed = true;
  markDirty();
  rebuildCaptionCues();
  renderTranscript();
  panels.layerList();
  setStatus(`«${w.text}» oculta del subtítulo; el vídeo no ha cambiado.`);
}

export async function clearCaptions() {
  if (!state.transcriptionWords.length) return;
  if (!(await globalThis.window.confirm(DELETE_QUESTION))) return;
  state.transcriptionWords = [];
  state.silences = [];
  state.cues = [];
  el.optCaptions.checked = false;
  markDirty();
  renderTranscript();
  renderCaption(clockMs());
  panels.layerList();
  setStatus("Subtítulos eliminados. El vídeo no ha cambiado.");
}

export function wireCaptions() {
  wireCaptionStyle();
  el.transcribeBtn.addEventListener("click", transcribeClip);
  el.clearCaptionsBtn.addEventListener("click", clearCaptions);
  el.whisperModel.addEventListener("change", renderWhisperModels);
  // The change itself is recorded by the page's switch handler.
  el.optCaptions.addEventListener("change", () => {
    renderCaption(clockMs());
    panels.layerList();
  });
  Object.assign(panels, {
    transcript: renderTranscript,
    transcriptPlayhead: syncTranscriptPlayhead,
    captionPreview: renderCaption,
    captionControls: updateCaptionControls,
    rebuildCues: rebuildCaptionCues,
  });
}

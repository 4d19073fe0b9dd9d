// The captions section: the recogniser's state, the speech-model choice,
// transcribing a clip, the editable transcript and the caption preview over
// the result frame. The page keeps no grouping rules of its own: the cues
// always come from the core, so the preview cannot drift from the export.

import { bridge } from "./bridge.js";
import { wireCaptionStyle } from "./caption-style.js";
import { refreshAll, refrescarVista, relojMs, situarEn } from "./clock.js";
import { escapeHtml, formatTime } from "./format.js";
import { markDirty } from "./history.js";
import { panels } from "./panels.js";
import { el, state } from "./state.js";

const PREGUNTA_BORRAR = "Se eliminará la transcripción de este proyecto. El vídeo y sus cortes no cambiarán.";

function videoListo() {
  return Boolean(state.sourcePath) && state.durationMs > 0;
}

function estado(texto, error = false) {
  el.transcriptionStatus.textContent = texto;
  el.transcriptionStatus.classList.toggle("error", error);
}

// The words the core groups: shown ones with text and a positive length.
export function palabrasParaAgrupar(words) {
  return words
    .filter((w) => !w.removed && String(w.text ?? "").trim() !== "" && w.end_ms > w.start_ms)
    .map((w) => ({ start_ms: w.start_ms, end_ms: w.end_ms, text: w.text }))
    .sort((a, b) => a.start_ms - b.start_ms);
}

// Answers are not cancelled: each one replaces the cues when it arrives.
export async function rebuildCaptionCues() {
  const words = palabrasParaAgrupar(state.transcriptionWords);
  if (!words.length || !bridge.available) {
    state.cues = [];
    renderCaption(relojMs());
    return;
  }
  try {
    const cues = await bridge.invoke("caption_cues", { words, grouping: state.captionGrouping });
    state.cues = Array.isArray(cues) ? cues : [];
  } catch (err) {
    console.warn("caption_cues:", err);
    state.cues = [];
  }
  renderCaption(relojMs());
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

export function updateCaptionControls() {
  if (!el.transcribeBtn) return;
  const motor = Boolean(state.engine?.whisper);
  const modelo = Boolean(state.engine?.whisper_model);
  const hayPalabras = state.transcriptionWords.length > 0;
  const parado = !videoListo() || !motor || state.transcribing;
  el.language.disabled = parado;
  el.whisperModel.disabled = parado;
  el.transcribeBtn.disabled = parado;
  el.optCaptions.disabled = !hayPalabras;
  el.clearCaptionsBtn.disabled = !hayPalabras || state.transcribing;
  el.captionToggleRow.classList.toggle("pending", !motor);
  if (!motor) {
    el.captionEngineTag.textContent = "falta el motor";
    el.captionEngineNote.textContent = "Falta whisper-cli.exe en vendor/whisper";
    el.transcribeBtn.textContent = "Motor de transcripción no instalado";
  } else if (!modelo) {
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
    const lista = await bridge.invoke("whisper_models");
    state.whisperModels = Array.isArray(lista) ? lista : [];
  } catch (err) {
    console.warn("whisper_models:", err);
    state.whisperModels = [];
  }
  renderWhisperModels();
}

function modeloElegido() {
  return state.whisperModels.find((m) => m.id === el.whisperModel.value) ?? null;
}

export function renderWhisperModels() {
  const modelos = state.whisperModels;
  if (!modelos.length) return;
  const elegido =
    (modelos.some((m) => m.id === el.whisperModel.value) && el.whisperModel.value) ||
    (modelos.find((m) => m.porDefecto) ?? modelos[0]).id;
  el.whisperModel.replaceChildren(
    ...modelos.map((m) => {
      const o = document.createElement("option");
      o.value = m.id;
      o.textContent = m.instalado ? m.nombre : `${m.nombre} · descarga ${m.mib} MiB`;
      return o;
    }),
  );
  el.whisperModel.value = elegido;
  el.whisperModelNote.textContent = modeloElegido()?.sirve_para ?? "";
}

export async function transcribeClip() {
  if (!videoListo() || state.transcribing || !state.engine?.whisper) return;
  state.transcribing = true;
  el.transcriptionStatus.classList.remove("error");
  updateCaptionControls();
  try {
    const modelo = modeloElegido();
    if (modelo && !modelo.instalado) {
      estado(`Descargando el modelo ${modelo.nombre} (~${modelo.mib} MiB)…`);
      await bridge.invoke("download_whisper_model", { model: modelo.id });
      modelo.instalado = true;
      state.engine.whisper_model = true;
      renderWhisperModels();
    }
    estado("Preparando la transcripción…");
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
    refreshAll();
    estado(
      `${state.transcriptionWords.length} palabras · idioma ${r.language}. ` +
        "Se ven sobre el lienzo en la etapa «Resultado 9:16»; corrige o quita palabras aquí abajo.",
    );
  } catch (err) {
    estado(`No se pudo transcribir: ${err?.message ?? err}`, true);
  } finally {
    state.transcribing = false;
    updateCaptionControls();
  }
}

function anchoPalabra(input) {
  const ancho = Math.max(3, input.value.length) * 0.72;
  input.style.width = `clamp(38px, calc(${ancho}em + 12px), 150px)`;
}

export function renderTranscript() {
  const words = state.transcriptionWords;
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
      anchoPalabra(input);
      input.addEventListener("focus", () => {
        situarEn(w.start_ms, false);
        refrescarVista();
      });
      input.addEventListener("input", () => {
        w.text = input.value;
        markDirty();
        anchoPalabra(input);
        rebuildCaptionCues();
      });
      const quitar = document.createElement("button");
      quitar.type = "button";
      quitar.textContent = "×";
      quitar.disabled = Boolean(w.removed);
      quitar.setAttribute("aria-label", `Ocultar «${w.text}» del subtítulo`);
      quitar.addEventListener("click", () => removeTranscriptWord(i));
      item.append(input, quitar);
      return item;
    }),
  );
  syncTranscriptPlayhead(relojMs());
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
  estado(`«${w.text}» oculta del subtítulo; el vídeo no ha cambiado.`);
}

export async function clearCaptions() {
  if (!state.transcriptionWords.length) return;
  if (!(await globalThis.window.confirm(PREGUNTA_BORRAR))) return;
  state.transcriptionWords = [];
  state.silences = [];
  state.cues = [];
  el.optCaptions.checked = false;
  markDirty();
  renderTranscript();
  renderCaption(relojMs());
  panels.layerList();
  estado("Subtítulos eliminados. El vídeo no ha cambiado.");
}

export function wireCaptions() {
  wireCaptionStyle();
  el.transcribeBtn.addEventListener("click", transcribeClip);
  el.clearCaptionsBtn.addEventListener("click", clearCaptions);
  el.whisperModel.addEventListener("change", renderWhisperModels);
  // The change itself is recorded by the page's switch handler.
  el.optCaptions.addEventListener("change", () => {
    renderCaption(relojMs());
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

// Start-up of the page: looks up the elements, wires the frame and the
// panels, issues the start-up requests without awaiting them (each panel
// is drawn when its own answer arrives) and finally asks for a start-up clip.

import { bridge } from "./bridge.js";
import { clockMs, renderAll, renderTransportState, startPlayback, stopAndRewind, stopPlayback, toggleLoop } from "./clock.js";
import { formatBytes, formatDuration } from "./format.js";
import { markDirty, redo, renderHistoryButtons, resetHistory, undo } from "./history.js";
import { fitStage, setStage, showSection } from "./layout.js";
import {
  closeFrameNotice,
  loadFromPath,
  loadPreview,
  onLoadedMetadata,
  onVideoEnded,
  onVideoError,
  onVideoResize,
  pickFile,
  restFrameMessage,
  retireFrameNews,
  setFrameMessage,
  SUPPORTED_VIDEO,
  UNSUPPORTED_VIDEO_TEXT,
} from "./open-video.js";
import { openProject, openProjectFrom } from "./open-project.js";
import { panels } from "./panels.js";
import { useCanvas } from "./preview.js";
import { CLOSE_QUESTION, confirmDiscard, renderProjectState, saveProject } from "./project-io.js";
import { el, findElements, state } from "./state.js";
import { loadThumbnailTargets, saveThumbnail } from "./thumbnail.js";
import { loadCaptionGrouping, loadCaptionStyle } from "./caption-style.js";
import { loadWhisperModels, wireCaptions } from "./captions-panel.js";
import { buscarActualizacion, wireUpdates } from "./update.js";
import { wireBoxes } from "./boxes.js";
import { wireTimeline } from "./timeline.js";
import { wireTitles } from "./titles.js";
import { wireAddItems } from "./add-items.js";
import { wireAudioPanel } from "./audio-panel.js";
import { wireExportPanel } from "./export-panel.js";
import { wirePaviloPanel } from "./pavilo.js";
import { loadOutputSizes, wireOutputSize } from "./output-size.js";
import { loadTemplates, wireTemplates } from "./templates.js";
import { wireTrimBar } from "./trim-bar.js";
import { loadWaveform, renderWave } from "./waveform.js";
import { wireZones } from "./zones.js";
import { wireAssistant } from "./assistant.js";
import { wireTwitch } from "./twitch.js";
import { wireMoments } from "./moments.js";
import { wireSoundMoments } from "./sound-moments.js";
import { vodTaskRunning, wireVodDownload } from "./vod-download.js";
import { wireBatch } from "./batch.js";
import { keepWhole } from "./whole-message.js";

const batchOpen = () => Boolean(el.batchDialog?.open);

// Which control the pointer gave the focus to. A click leaves the focus on
// the button it pressed, in WebKitGTK as in Chromium, and the next Space then
// belongs to the play shortcut, not to that button; a control reached with
// the keyboard keeps Space as its own press. :focus-visible cannot tell the
// two apart: a key pressed on a clicked button makes it match.
let lastInput = "key";
let pointerFocused = null;

const NOT_TYPED = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

// A field the user types into, where Space is a character.
function takesTyping(node) {
  if (!node || node.disabled) return false;
  if (node.tagName === "TEXTAREA" || node.isContentEditable) return true;
  return node.tagName === "INPUT" && !NOT_TYPED.has(node.type);
}

function wireFocusOrigin() {
  document.addEventListener(
    "pointerdown",
    (e) => {
      lastInput = "pointer";
      // Pressing the control that has the focus already brings no focus event.
      const active = document.activeElement;
      if (active && active !== document.body && active.contains(e.target)) pointerFocused = active;
      // A press outside the field ends the typing there. The gestures that
      // keep the press's default from the browser (the trim bar, the blocks,
      // the boxes) would otherwise leave the focus in the field, and the next
      // Space would type into it instead of playing.
      else if (takesTyping(active) && !takesTyping(e.target)) active.blur();
    },
    true,
  );
  document.addEventListener("keydown", () => (lastInput = "key"), true);
  document.addEventListener("focusin", (e) => (pointerFocused = lastInput === "pointer" ? e.target : null), true);
}

// True when Space presses the focused node (or types in it) instead of
// playing or pausing. A dialog's controls keep it whatever pressed them.
function spaceBelongsTo(node) {
  if (!node || node === document.body) return false;
  const tag = node.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || node.isContentEditable) return true;
  if (tag !== "BUTTON" && node.getAttribute("role") !== "button") return false;
  return node !== pointerFocused || Boolean(node.closest("dialog"));
}

function onKeyDown(e) {
  if (e.key === "Escape" && el.changelogModal?.open) {
    el.changelogModal.close();
    return;
  }
  if (batchOpen()) return;
  if (e.key === "Escape") {
    if (closeFrameNotice()) e.preventDefault();
    return;
  }
  if (e.ctrlKey || e.metaKey) {
    const k = e.key.toLowerCase();
    if (k === "s") {
      e.preventDefault();
      saveProject({ askWhere: e.shiftKey });
    } else if (k === "z") {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    } else if (k === "y") {
      e.preventDefault();
      redo();
    }
    return;
  }
  if ((e.key === " " || e.code === "Space") && !spaceBelongsTo(document.activeElement)) {
    if (!el.sourceWrap.classList.contains("loaded") || !state.durationMs) return;
    e.preventDefault();
    if (state.clock.playing) stopPlayback();
    else startPlayback();
  }
}

function onDropped(payload) {
  if (batchOpen()) return;
  el.dropzone.classList.remove("dragging");
  const path = payload?.paths?.[0];
  if (!path) return;
  if (!SUPPORTED_VIDEO.test(path)) {
    setFrameMessage(UNSUPPORTED_VIDEO_TEXT, false);
    return;
  }
  loadFromPath(path, null, { clipSource: null });
}

function wireDropzone() {
  const zone = el.dropzone;
  zone.addEventListener("click", pickFile);
  zone.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || (e.key === " " && spaceBelongsTo(zone))) {
      e.preventDefault();
      pickFile();
    }
  });
  if (bridge.available) {
    bridge.listen("shell://drag-enter", () => zone.classList.add("dragging"));
    bridge.listen("shell://drag-leave", () => zone.classList.remove("dragging"));
    bridge.listen("shell://drag-drop", onDropped);
    return;
  }
  // Outside the shell the page gets the files itself: a preview without any backend check.
  for (const type of ["dragenter", "dragover"]) {
    zone.addEventListener(type, (e) => {
      e.preventDefault();
      zone.classList.add("dragging");
    });
  }
  zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    zone.classList.remove("dragging");
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    if (!SUPPORTED_VIDEO.test(file.name)) {
      setFrameMessage(UNSUPPORTED_VIDEO_TEXT, false);
      return;
    }
    loadPreview(URL.createObjectURL(file), file.name);
  });
  el.fileInput.addEventListener("change", () => {
    const file = el.fileInput.files?.[0];
    if (file) loadPreview(URL.createObjectURL(file), file.name);
  });
}

function wireClose() {
  // The desktop window asks the page before it closes.
  if (bridge.closeWindow) {
    bridge.listen("shell://close-requested", async () => {
      if (await confirmDiscard(CLOSE_QUESTION)) bridge.closeWindow();
    });
  } else {
    window.addEventListener("beforeunload", (e) => {
      if (state.dirty) e.preventDefault();
    });
  }
}

async function askEngine() {
  try {
    const engine = await bridge.invoke("engine_status");
    state.engine = engine;
    if (engine.version) {
      el.betaTag.textContent = `beta ${engine.version}`;
      el.betaTag.title = `Versión ${engine.version}. Es una versión de pruebas: puede fallar y el formato de proyecto todavía puede cambiar.`;
    }
    el.engineState.classList.toggle("ready", Boolean(engine.ffmpeg));
    el.engineState.classList.toggle("error", !engine.ffmpeg);
    el.engineState.textContent = engine.ffmpeg ? `FFmpeg listo · ${engine.encoder}` : "FFmpeg no encontrado";
  } catch {
    el.engineState.classList.add("error");
    el.engineState.textContent = "Motor no disponible";
  }
  panels.captionControls();
}

// One loader: its list stays as it was when the command fails.
function load(command, args, apply, warn = true) {
  if (!bridge.available) return;
  bridge.invoke(command, args).then(apply, (err) => {
    if (warn) console.warn(`${command}:`, err);
  });
}

// A job's progress events come apart from its answer (the loopback host
// streams them on a connection of their own), so one may arrive after the job
// ended; it must not replace the line the ending left.
function vodProgress(p) {
  if (!vodTaskRunning() && !state.repairingMp4) return;
  el.vodProgress.hidden = false;
  el.vodProgressFill.style.width = `${p.percent ?? 0}%`;
  const parts = p.stage ? [p.stage] : [];
  // A stage that downloads nothing (listening to the sound) shows no amount.
  if (p.total_bytes) parts.push(`${formatBytes(p.downloaded_bytes)} / ${formatBytes(p.total_bytes)}`);
  else if (p.downloaded_bytes || !p.stage) parts.push(`${formatBytes(p.downloaded_bytes)} descargados`);
  if (p.bytes_per_second) parts.push(`${formatBytes(p.bytes_per_second)}/s`);
  if (p.eta_seconds) parts.push(`${formatDuration(p.eta_seconds * 1000)} restantes`);
  el.vodProgressText.textContent = parts.join(" · ");
}

function init() {
  findElements();
  panels.dirtyChanged = renderProjectState;
  panels.restFrameMessage = restFrameMessage;
  panels.retireFrameNews = retireFrameNews;
  keepWhole(el.tlStatus);
  keepWhole(el.selReadout, { upward: true });
  wireCaptions();
  el.railNav.addEventListener("click", (e) => {
    const tab = e.target.closest(".rail-tab");
    if (!tab) return;
    showSection(tab.dataset.section);
    // Where the assistant has taken the panels' place, the panel comes back.
    const side = document.querySelector(".layout > .side");
    if (side && getComputedStyle(side).display === "none" && el.assistantBtn.getAttribute("aria-pressed") === "true") {
      el.assistantBtn.click();
    }
  });
  showSection("importar");
  wireUpdates();
  useCanvas(el.resultCanvas, clockMs);
  panels.waveform = loadWaveform;
  wireTrimBar();
  wireAudioPanel();
  wireExportPanel();
  wirePaviloPanel();
  wireOutputSize();
  wireTemplates();
  wireZones();
  wireAssistant();
  wireTwitch();
  wireVodDownload();
  wireMoments();
  wireSoundMoments();
  wireBatch();
  el.engineState.textContent = bridge.available ? "Comprobando motor…" : "Vista previa sin motor";
  if (bridge.available) {
    buscarActualizacion();
    askEngine();
  }

  el.saveProjectBtn.addEventListener("click", () => saveProject());
  el.openProjectBtn.addEventListener("click", openProject);
  renderProjectState();
  el.undoBtn.addEventListener("click", undo);
  el.redoBtn.addEventListener("click", redo);
  renderHistoryButtons();
  wireFocusOrigin();
  document.addEventListener("keydown", onKeyDown);
  wireDropzone();
  wireClose();
  fitStage();
  const observer = new ResizeObserver(() => fitStage());
  observer.observe(el.stageSource);
  observer.observe(el.stageResult);
  window.addEventListener("resize", () => {
    fitStage();
    renderWave();
  });
  el.tabSource.addEventListener("click", () => setStage("source"));
  el.tabResult.addEventListener("click", () => setStage("result"));
  el.preview.addEventListener("error", onVideoError);
  el.preview.addEventListener("ended", onVideoEnded);
  el.preview.addEventListener("loadedmetadata", onLoadedMetadata);
  el.preview.addEventListener("resize", onVideoResize);
  el.playBtn.addEventListener("click", startPlayback);
  el.pauseBtn.addEventListener("click", stopPlayback);
  el.stopBtn.addEventListener("click", stopAndRewind);
  el.loopBtn.addEventListener("click", toggleLoop);
  el.thumbBtn.addEventListener("click", saveThumbnail);
  el.frameNoticeClose.addEventListener("click", closeFrameNotice);
  for (const box of [el.optNormalize, el.optCaptions]) box.addEventListener("change", () => markDirty());
  renderTransportState();

  loadCaptionGrouping();
  loadThumbnailTargets();
  loadOutputSizes();
  loadWhisperModels();
  loadCaptionStyle();
  loadTemplates();

  bridge.listen("vod://progress", vodProgress);
  bridge.listen("export://progress", (p) => {
    if (!state.exporting) return;
    el.progressWrap.hidden = false;
    el.progressFill.style.width = `${p.percent}%`;
    el.progressLabel.textContent = p.stage;
  });
  bridge.listen("transcription://progress", (p) => {
    if (!state.transcribing) return;
    el.transcriptionStatus.textContent = p.stage;
  });

  if (bridge.available) {
    bridge.invoke("startup_clip").then(
      (path) => {
        if (!path) return;
        if (path.toLowerCase().endsWith(".cvtclip")) openProjectFrom(path);
        else loadFromPath(path);
      },
      () => {},
    );
  }

  wireBoxes();
  wireTimeline();
  wireTitles();
  wireAddItems();
  panels.layerList();
  panels.audioPanel();
  panels.trimBar();
  panels.trimSelection();
  panels.transcript();
  panels.captionControls();
  resetHistory();
  renderAll();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
else init();

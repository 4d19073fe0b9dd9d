// The way out: gathers the whole edit state into one export request and
// shows the export's progress and outcome under the button.

import { bridge } from "./bridge.js";
import { panels } from "./panels.js";
import { recall, remember } from "./prefs.js";
import { el, state } from "./state.js";
import { segmentsToDto } from "./trim-bar.js";

export const VIDEO_QUALITY_KEY = "corvanta.video-quality.v1";

// A remembered value the selector does not offer is never applied.
export function loadVideoQuality() {
  const saved = String(recall(VIDEO_QUALITY_KEY, "") ?? "");
  if ([...el.videoQuality.options].some((o) => o.value === saved)) el.videoQuality.value = saved;
}

export function exportRequest() {
  return {
    source_path: state.sourcePath,
    image_sources: state.imageSources,
    project: state.project,
    segments: segmentsToDto(state.segments),
    mute_ranges: segmentsToDto(state.muteRanges),
    audio_tracks: state.audioTracks.map((t) => ({
      index: t.index,
      label: t.label,
      muted: Boolean(t.muted),
      gain_db: Number.isFinite(Number(t.gain_db)) && t.gain_db !== null ? Number(t.gain_db) : 0,
    })),
    normalize: el.optNormalize.checked,
    fps: state.fps,
    quality: Number(el.videoQuality.value),
    caption_words: state.transcriptionWords
      .filter((w) => !w.removed)
      .map((w) => ({ start_ms: w.start_ms, end_ms: w.end_ms, text: w.text })),
    captions_enabled: el.optCaptions.checked,
    caption_style: state.captionStyle ?? null,
    caption_grouping: state.captionGrouping ?? null,
    blurred_background: el.optBlurBg.checked,
    music: state.music ?? null,
    output_size: el.outputSize.value,
  };
}

function progress(percent, text) {
  el.progressWrap.hidden = false;
  el.progressFill.style.width = `${percent}%`;
  el.progressLabel.textContent = text;
}

export async function exportClip() {
  if (state.exporting) return;
  if (!bridge.available) {
    el.progressWrap.hidden = false;
    el.progressLabel.textContent = "El motor local no está disponible: abre la aplicación de escritorio para exportar.";
    return;
  }
  if (!state.project) {
    el.progressWrap.hidden = false;
    el.progressLabel.textContent = "La línea de tiempo está vacía: añade el vídeo al montaje antes de exportar.";
    return;
  }
  state.exporting = true;
  el.exportBtn.disabled = true;
  progress(0, "Preparando…");
  try {
    const output = await bridge.invoke("export_project", { request: exportRequest() });
    progress(100, `Listo: ${output}`);
    state.lastExport = output;
    panels.paviloNote();
    panels.paviloReady();
  } catch (err) {
    progress(0, `Falló la exportación: ${String(err?.message ?? err)}`);
  } finally {
    state.exporting = false;
    el.exportBtn.disabled = false;
  }
}

export function wireExportPanel() {
  panels.export = exportClip;
  panels.exportLineReset = () => {
    if (state.exporting) return;
    el.progressWrap.hidden = true;
    el.progressFill.style.width = "0%";
    el.progressLabel.textContent = "";
  };
  loadVideoQuality();
  el.videoQuality.addEventListener("change", () => remember(VIDEO_QUALITY_KEY, el.videoQuality.value));
  el.exportBtn.addEventListener("click", exportClip);
}

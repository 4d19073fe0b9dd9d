// The seam between the frame and the feature panels. Each panel module
// replaces the entries it owns with its own drawing functions when it is
// wired; until then they draw nothing. The frame only ever calls these.

const nada = () => {};

export const panels = {
  timeline: nada, // the multitrack lanes
  timelinePlayhead: nada, // (tMs) the lanes' playhead
  timelineStatus(text) {
    const node = globalThis.document?.getElementById("tlStatus");
    if (node) node.textContent = text;
  },
  deriveLayers: nada, // rebuilds state.layers from the project at the clock's instant
  layerList: nada,
  boxes: nada,
  sizeControls: nada,
  trimBar: nada,
  trimSelection: nada,
  trimPlayhead: nada, // (fraction 0..1)
  muteList: nada,
  audioPanel: nada,
  transcript: nada,
  transcriptPlayhead: nada, // (tMs)
  captionPreview: nada, // (tMs)
  captionControls: nada,
  rebuildCues: nada,
  titleEditor: nada,
  speedControl: nada,
  musicPanel: nada,
  rhythmControls: nada,
  styleControls: nada,
  conversation: nada,
  outputSizeChanged: nada, // canvas labels, output note, after OUTPUT changed
  outputNote: nada,
  zoneArea: nada, // redraws the platform zones and their verdict now
  zoneVerdict: nada, // schedules the platform-zone verdict when its overlay is shown
  assistantReset: nada,
  waveform: nada, // asks for and draws the waveform of the loaded clip
  export: nada,
  paviloNote: nada, // the web-service note, after a new export
  paviloReady: nada, // the web-service pre-check of the last export
};

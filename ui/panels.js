// The seam between the frame and the feature panels. Each panel module
// replaces the entries it owns with its own drawing functions when it is
// wired; until then they draw nothing. The frame only ever calls these.

const noop = () => {};

export const panels = {
  timeline: noop, // the multitrack lanes
  dirtyChanged: noop, // the project's saved or unsaved label, after state.dirty may have changed
  exportLineReset: noop, // the last export's outcome goes when another clip or project opens
  restFrameMessage: noop, // the line over the preview back at rest: a newer message shows in the project line
  retireFrameNews: noop, // the line over the preview about an open that did not happen goes at the next edit
  sourceVodChanged: noop, // rows that point into the loaded recording, after state.sourceVod may have changed
  timelinePlayhead: noop, // (tMs) the lanes' playhead
  timelineSummary: noop, // the lanes' summary in the status line, where an edit left no message of its own
  timelineStatus(text) {
    const node = globalThis.document?.getElementById("tlStatus");
    if (node) node.textContent = text;
  },
  deriveLayers: noop, // rebuilds state.layers from the project at the clock's instant
  layerList: noop,
  boxes: noop,
  sizeControls: noop,
  trimBar: noop,
  trimSelection: noop,
  trimPlayhead: noop, // (fraction 0..1)
  muteList: noop,
  audioPanel: noop,
  transcript: noop,
  transcriptPlayhead: noop, // (tMs)
  captionPreview: noop, // (tMs)
  captionControls: noop,
  rebuildCues: noop,
  titleEditor: noop,
  webcamButton: noop, // enabled once the timeline has a project
  speedControl: noop,
  musicPanel: noop,
  rhythmControls: noop,
  styleControls: noop,
  captionFonts: noop,
  clipActions: noop, // the frame's actions that need a loaded clip, enabled or not
  conversation: noop,
  outputSizeChanged: noop, // canvas labels, output note, after OUTPUT changed
  outputNote: noop,
  zoneArea: noop, // redraws the platform zones and their verdict now
  zoneVerdict: noop, // schedules the platform-zone verdict when its overlay is shown
  assistantReset: noop,
  waveform: noop, // asks for and draws the waveform of the loaded clip
  export: noop,
  paviloNote: noop, // the web-service note, after a new export
  paviloReady: noop, // the web-service pre-check of the last export
};
